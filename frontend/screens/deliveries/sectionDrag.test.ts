import { afterEach, describe, expect, test, vi } from 'vitest'
import { createSectionDrag } from './sectionDrag'

// Cells laid out in one row, 100 px wide each, from x = 0: a, b, c.
function cell(id: string, left: number): HTMLElement {
  const el = document.createElement('div')
  el.dataset.pid = id
  el.innerHTML = '<img><button data-remove><svg></svg></button>'
  el.getBoundingClientRect = () => ({ left, width: 100, top: 0, height: 100, right: left + 100, bottom: 100, x: left, y: 0 }) as DOMRect
  document.body.appendChild(el)
  return el
}

function setup() {
  const cells = { a: cell('a', 0), b: cell('b', 100), c: cell('c', 200) }
  const outside = document.createElement('p')
  document.body.appendChild(outside)
  // What lies under the pointer: a cell's image by x, nothing below y = 100.
  const doc = {
    addEventListener: document.addEventListener.bind(document),
    removeEventListener: document.removeEventListener.bind(document),
    getSelection: () => document.getSelection(),
    elementFromPoint: (x: number, y: number) => {
      if (y > 100) return outside
      const el = x < 100 ? cells.a : x < 200 ? cells.b : x < 300 ? cells.c : null
      return el?.querySelector('img') ?? null
    },
  } as unknown as Document
  const drop = vi.fn()
  const drag = createSectionDrag({ win: window, doc, drop })
  const pointer = (type: string, x: number, y: number, init: PointerEventInit = {}) =>
    new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, ...init })
  const press = (id: 'a' | 'b' | 'c', x: number, y: number, init: PointerEventInit = {}, target?: Element) => {
    const e = pointer('pointerdown', x, y, init)
    Object.defineProperty(e, 'target', { value: target ?? cells[id].querySelector('img') })
    drag.press(e, id)
  }
  const move = (x: number, y: number) => window.dispatchEvent(pointer('pointermove', x, y))
  const release = (x: number, y: number) => window.dispatchEvent(pointer('pointerup', x, y))
  /** Whether a text selection may start now. */
  const selectable = () => document.body.dispatchEvent(new Event('selectstart', { bubbles: true, cancelable: true }))
  return { drag, drop, cells, press, move, release, selectable }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('dragging a section item', () => {
  test('a press moved 4 px and released is a plain press: no drag, no ghost, nothing dropped', () => {
    const s = setup()
    s.press('a', 50, 50)
    s.move(54, 50)
    expect(s.selectable()).toBe(true)
    expect(s.drag.draggedId.value).toBeNull()
    expect(s.drag.ghost.value).toBeNull()
    s.release(54, 50)
    expect(s.drop).not.toHaveBeenCalled()
  })

  test('from 5 px on: the dragged item, text selection off, the ghost at the pointer, the target and its side', () => {
    const s = setup()
    s.press('a', 50, 50)
    s.move(53, 54)
    expect(s.drag.draggedId.value).toBe('a')
    expect(s.selectable()).toBe(false)
    expect(s.drag.ghost.value).toEqual({ x: 53, y: 54 })
    expect(s.drag.target.value).toBe('a')
    expect(s.drag.bar.value).toBeNull()
    s.move(160, 40)
    expect([s.drag.target.value, s.drag.after.value, s.drag.bar.value?.side]).toEqual(['b', true, 'after'])
    s.move(150, 40)
    expect([s.drag.target.value, s.drag.after.value, s.drag.bar.value?.side]).toEqual(['b', false, 'before'])
  })

  test('over no cell the last target stays; the release drops beside it and ends everything', () => {
    const s = setup()
    s.press('a', 50, 50)
    s.move(260, 50)
    s.move(280, 300)
    expect([s.drag.target.value, s.drag.after.value]).toEqual(['c', true])
    s.release(280, 300)
    expect(s.drop).toHaveBeenCalledWith('a', 'c', true)
    expect(s.selectable()).toBe(true)
    expect([s.drag.draggedId.value, s.drag.target.value, s.drag.ghost.value, s.drag.bar.value]).toEqual([null, null, null, null])
    s.move(10, 10)
    s.release(10, 10)
    expect(s.drop).toHaveBeenCalledTimes(1)
  })

  test('released onto itself: nothing dropped', () => {
    const s = setup()
    s.press('b', 150, 50)
    s.move(170, 50)
    s.release(170, 50)
    expect(s.drop).not.toHaveBeenCalled()
  })

  test.each([
    ['the secondary button', { button: 2 }, false],
    ['a press on the remove button', {}, true],
  ])('%s starts nothing', (_name, init, onRemove) => {
    const s = setup()
    s.press('a', 50, 50, init, onRemove ? s.cells.a.querySelector('[data-remove] svg')! : undefined)
    s.move(160, 50)
    s.release(160, 50)
    expect(s.drag.draggedId.value).toBeNull()
    expect(s.drop).not.toHaveBeenCalled()
  })

  test('abandoned midway (the page goes away): the listeners go, text selection comes back, nothing is dropped', () => {
    const s = setup()
    s.press('a', 50, 50)
    s.move(160, 50)
    expect(s.selectable()).toBe(false)
    s.drag.dispose()
    expect(s.selectable()).toBe(true)
    s.move(260, 50)
    s.release(260, 50)
    expect(s.drop).not.toHaveBeenCalled()
    expect(s.drag.draggedId.value).toBeNull()
  })
})
