// Reordering a section's items with the pointer (mouse, pen and touch
// alike). A press on a cell listens to the window's moves and to one
// release; the drag starts 5 px from the press; the item under the pointer
// (hit through the ghost) becomes the target. Only the drag layer (ghost,
// insertion bar, the veil that dims the dragged cell) changes during a
// drag, so neither a move nor the start redraws or lays out the grid.
import { shallowRef } from 'vue'
import { dragStarted, isAfter } from './deliveryRules'

/** A box in the grid's own coordinates. */
export interface GridBox {
  left: number
  top: number
  width: number
  height: number
}

/** Where the insertion bar stands, in the grid's own coordinates. */
export interface InsertBar {
  left: number
  top: number
  height: number
  side: 'before' | 'after'
}

export interface SectionDragDeps {
  win?: Window
  doc?: Document
  /** Called on a release that dropped an item on another one. */
  drop(dragged: string, target: string, after: boolean): void
}

export function createSectionDrag(deps: SectionDragDeps) {
  const win = deps.win ?? window
  const doc = deps.doc ?? document
  const draggedId = shallowRef<string | null>(null)
  const target = shallowRef<string | null>(null)
  const after = shallowRef(false)
  const ghost = shallowRef<{ x: number; y: number } | null>(null)
  const bar = shallowRef<InsertBar | null>(null)
  /** The dragged cell's box, which the drag layer dims. */
  const dim = shallowRef<GridBox | null>(null)
  let pressed: { x: number; y: number; id: string; cell: HTMLElement | null } | null = null

  function listen(on: boolean) {
    const method = on ? 'addEventListener' : 'removeEventListener'
    win[method]('pointermove', onMove as EventListener)
    win[method]('pointerup', onUp as EventListener)
    win[method]('pointercancel', onCancel as EventListener)
  }

  // Text selection is switched off for the whole document while a drag
  // runs: any selection that would start is refused and the current one is
  // dropped. (No style changes, so starting a drag restyles nothing.)
  const refuse = (e: Event) => e.preventDefault()
  let selectionOff = false
  function selection(off: boolean) {
    if (off === selectionOff) return
    selectionOff = off
    if (off) {
      doc.addEventListener('selectstart', refuse, true)
      doc.getSelection?.()?.removeAllRanges()
    } else {
      doc.removeEventListener('selectstart', refuse, true)
    }
  }

  /** A press on a cell: only the primary button, never on or inside its remove button. */
  function press(e: PointerEvent, id: string): void {
    if (e.button !== 0 || pressed) return
    const el = e.target as Element | null
    if (el && typeof el.closest === 'function' && el.closest('[data-remove]')) return
    const cell = e.currentTarget instanceof HTMLElement ? e.currentTarget : null
    pressed = { x: e.clientX, y: e.clientY, id, cell }
    // A touch keeps its events on the pressed cell; released, each move
    // targets what lies under the finger, as a mouse's does.
    try {
      if (el && 'hasPointerCapture' in el && (el as Element).hasPointerCapture(e.pointerId)) el.releasePointerCapture(e.pointerId)
    } catch {
      /* not captured */
    }
    listen(true)
  }

  function onMove(e: PointerEvent): void {
    if (!pressed) return
    if (draggedId.value === null) {
      if (!dragStarted(pressed, e)) return
      draggedId.value = pressed.id
      const c = pressed.cell
      dim.value = c ? { left: c.offsetLeft, top: c.offsetTop, width: c.offsetWidth, height: c.offsetHeight } : null
      selection(true)
    }
    ghost.value = { x: e.clientX, y: e.clientY }
    // The browser has hit-tested the move already (the ghost lets hits through).
    const hit = e.target instanceof Element ? e.target : doc.elementFromPoint(e.clientX, e.clientY)
    const cell = hit && typeof hit.closest === 'function' ? hit.closest<HTMLElement>('[data-pid]') : null
    if (!cell) return // over no cell: the last target stays
    const id = cell.dataset.pid ?? null
    const side = isAfter(e.clientX, cell.getBoundingClientRect())
    if (id === target.value && side === after.value) return
    target.value = id
    after.value = side
    bar.value = id === draggedId.value ? null : {
      left: side ? cell.offsetLeft + cell.offsetWidth + 2 : cell.offsetLeft - 5,
      top: cell.offsetTop + 2,
      height: Math.max(0, cell.offsetHeight - 4),
      side: side ? 'after' : 'before',
    }
  }

  /** Ends the drag and forgets it; answers what it held. */
  function end(): { dragged: string | null; target: string | null; after: boolean } {
    const held = { dragged: draggedId.value, target: target.value, after: after.value }
    listen(false)
    selection(false)
    pressed = null
    draggedId.value = null
    target.value = null
    after.value = false
    ghost.value = null
    bar.value = null
    dim.value = null
    return held
  }

  function onUp(): void {
    const { dragged, target: over, after: behind } = end()
    if (dragged === null || over === null || over === dragged) return
    deps.drop(dragged, over, behind)
  }

  /** The pointer was taken away (a system gesture): nothing is dropped. */
  const onCancel = () => void end()

  return { draggedId, target, after, ghost, bar, dim, press, dispose: () => void end() }
}

export type SectionDrag = ReturnType<typeof createSectionDrag>
