import { describe, expect, test } from 'vitest'
import { A, B, C, rec, ok, setup, click } from './photosTestStore'

describe('selection, viewer and loupe', () => {
  async function loaded() {
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A), rec(B), rec(C)]) } })
    await s.store.load('s1')
    return s.store
  }
  const sel = (store: Awaited<ReturnType<typeof loaded>>) => [...store.selectedIds.value].sort()

  test('onCellClick: plain, Ctrl toggles, Shift ranges from the anchor in display order', async () => {
    const store = await loaded()
    const [a, b, c] = store.displayList.value
    store.onCellClick(b, click())
    expect(sel(store)).toEqual([B])
    store.onCellClick(c, click(false, true))
    store.onCellClick(a, click(false, true))
    expect(sel(store)).toEqual([A, B, C])
    store.onCellClick(b, click(false, true))
    expect(sel(store)).toEqual([A, C])
    store.onCellClick(c, click(true))
    expect(sel(store)).toEqual([B, C])
  })

  test('Shift without an anchor selects the item alone; after selectAll it ranges from the last plain or Ctrl click', async () => {
    const store = await loaded()
    const [a, b, c] = store.displayList.value
    store.onCellClick(b, click(true))
    expect(sel(store)).toEqual([B])
    store.onCellClick(c, click(false, true))
    store.selectAll()
    expect(sel(store)).toEqual([A, B, C])
    store.onCellClick(b, click(true))
    expect(sel(store)).toEqual([B, C])
    store.clearSelection()
    store.onCellClick(a, click(true))
    expect(sel(store)).toEqual([A])
  })

  test('stepFocus wraps both ways and does nothing outside the list', async () => {
    const store = await loaded()
    store.openFocus(C)
    store.stepFocus(1)
    expect(store.focusId.value).toBe(A)
    store.stepFocus(-1)
    expect(store.focusId.value).toBe(C)
    expect(store.focusPhoto.value?.id).toBe(C)
    store.openFocus('gone')
    store.stepFocus(1)
    expect(store.focusId.value).toBe('gone')
    expect(store.focusPhoto.value).toBeNull()
  })

  test('stepLoupe starts from the first item when the loupe item is not listed; enterLoupe keeps it without a selection', async () => {
    const store = await loaded()
    store.stepLoupe(1)
    expect([store.loupeId.value, sel(store)]).toEqual([A, [A]])
    store.stepLoupe(-1)
    expect(store.loupeId.value).toBe(C)
    store.clearSelection()
    store.enterLoupe()
    expect([store.loupeId.value, store.viewMode.value]).toEqual([C, 'loupe'])
    store.onCellClick(store.displayList.value[1], click())
    store.onCellClick(store.displayList.value[0], click(false, true))
    store.enterLoupe()
    expect(store.loupeId.value).toBe(A)
    store.enterGrid('uniform')
    expect([store.viewMode.value, store.gridMode.value]).toEqual(['grid', 'uniform'])
  })

  test('stepLoupe on an empty list does nothing', () => {
    const { store } = setup()
    store.stepLoupe(1)
    expect(store.loupeId.value).toBeNull()
  })
})
