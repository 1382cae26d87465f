// Copying plain text for the copy buttons of every screen: the page's
// clipboard, else a hidden text area selected and copied with the copy
// command (for a page or an engine that refuses the clipboard).
import { topLayerElement } from './dialogStack'

export interface ClipboardDeps {
  clipboard: () => { writeText(text: string): Promise<void> } | undefined
  document: () => Document | undefined
}

const realDeps: ClipboardDeps = {
  clipboard: () => (typeof navigator === 'undefined' ? undefined : navigator.clipboard ?? undefined),
  document: () => (typeof document === 'undefined' ? undefined : document),
}

function copyThroughTextArea(doc: Document, text: string): boolean {
  const area = doc.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.setAttribute('aria-hidden', 'true')
  area.style.position = 'fixed'
  area.style.top = '0'
  area.style.left = '-9999px'
  area.style.opacity = '0'
  const focused = doc.activeElement instanceof HTMLElement ? doc.activeElement : null
  // Inside the open dialog, if any: the page beneath it is inert and takes no focus.
  const top = topLayerElement()
  ;(top && top.ownerDocument === doc ? top : doc.body).appendChild(area)
  try {
    area.focus()
    area.select()
    area.setSelectionRange(0, text.length)
    return typeof doc.execCommand === 'function' && doc.execCommand('copy')
  } catch {
    return false
  } finally {
    area.remove()
    focused?.focus()
  }
}

/** Writes `text` to the clipboard; answers whether it was copied. Never fails. */
export async function copyText(text: string, deps: ClipboardDeps = realDeps): Promise<boolean> {
  const clipboard = deps.clipboard()
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text)
      return true
    } catch {
      /* refused: the text area below */
    }
  }
  const doc = deps.document()
  return doc ? copyThroughTextArea(doc, text) : false
}
