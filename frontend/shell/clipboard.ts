// Plain text to the clipboard for every copy button: the page's clipboard,
// else a hidden text area selected and copied with the copy command (an
// engine or a page state that refuses the asynchronous clipboard).

export interface ClipboardDeps {
  clipboard: () => { writeText(text: string): Promise<void> } | undefined
  document: () => Document | undefined
}

const pageDeps: ClipboardDeps = {
  clipboard: () => (typeof navigator === 'undefined' ? undefined : navigator.clipboard ?? undefined),
  document: () => (typeof document === 'undefined' ? undefined : document),
}

function copyThroughTextArea(doc: Document, text: string): boolean {
  const area = doc.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.setAttribute('aria-hidden', 'true')
  Object.assign(area.style, { position: 'fixed', top: '0', left: '-9999px', opacity: '0' })
  const focused = doc.activeElement instanceof HTMLElement ? doc.activeElement : null
  doc.body.appendChild(area)
  try {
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
export async function copyText(text: string, deps: ClipboardDeps = pageDeps): Promise<boolean> {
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
