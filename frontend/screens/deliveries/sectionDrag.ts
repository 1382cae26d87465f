// Reordering a section's items with the pointer (mouse, pen and touch
// alike). A press on a cell listens to the window's moves and to one
// release; the drag starts 5 px from the press; the item under the pointer
// (hit through the ghost) becomes the target. Only the ghost, the insertion
// bar and the dragged cell change while the pointer moves, so a move never
// redraws the whole grid.
import { shallowRef } from 'vue'
import { dragStarted, isAfter } from './deliveryRules'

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

const SELECT_PROPS = ['user-select', '-webkit-user-select'] as const

export function createSectionDrag(deps: SectionDragDeps) {
  const win = deps.win ?? window
  const doc = deps.doc ?? document
  const draggedId = shallowRef<string | null>(null)
  const target = shallowRef<string | null>(null)
  const after = shallowRef(false)
  const ghost = shallowRef<{ x: number; y: number } | null>(null)
  const bar = shallowRef<InsertBar | null>(null)
  let pressed: { x: number; y: number; id: string } | null = null
  let savedSelect: string[] | null = null

  function listen(on: boolean) {
    const method = on ? 'addEventListener' : 'removeEventListener'
    win[method]('pointermove', onMove as EventListener)
    win[method]('pointerup', onUp as EventListener)
    win[method]('pointercancel', onCancel as EventListener)
  }

  function selection(off: boolean) {
    const style = doc.documentElement.style
    if (off && !savedSelect) {
      savedSelect = SELECT_PROPS.map((p) => style.getPropertyValue(p))
      for (const p of SELECT_PROPS) style.setProperty(p, 'none')
    } else if (!off && savedSelect) {
      SELECT_PROPS.forEach((p, i) => (savedSelect![i] ? style.setProperty(p, savedSelect![i]) : style.removeProperty(p)))
      savedSelect = null
    }
  }

  /** A press on a cell: only the primary button, never on or inside its remove button. */
  function press(e: PointerEvent, id: string): void {
    if (e.button !== 0 || pressed) return
    const el = e.target as Element | null
    if (el && typeof el.closest === 'function' && el.closest('[data-remove]')) return
    pressed = { x: e.clientX, y: e.clientY, id }
    listen(true)
  }

  function onMove(e: PointerEvent): void {
    if (!pressed) return
    if (draggedId.value === null) {
      if (!dragStarted(pressed, e)) return
      draggedId.value = pressed.id
      selection(true)
    }
    ghost.value = { x: e.clientX, y: e.clientY }
    const hit = doc.elementFromPoint(e.clientX, e.clientY)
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
    return held
  }

  function onUp(): void {
    const { dragged, target: over, after: behind } = end()
    if (dragged === null || over === null || over === dragged) return
    deps.drop(dragged, over, behind)
  }

  /** The pointer was taken away (a system gesture): nothing is dropped. */
  const onCancel = () => void end()

  return { draggedId, target, after, ghost, bar, press, dispose: () => void end() }
}

export type SectionDrag = ReturnType<typeof createSectionDrag>
