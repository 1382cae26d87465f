// The selection in the open session's display list (plain, Ctrl, Shift
// ranges from the last plain or Ctrl click), the viewer's item, the loupe's
// item and the view mode of the library.
import { computed, shallowRef, type Ref } from 'vue'
import type { Photo } from '../../shell/records'

export type ViewMode = 'grid' | 'loupe'
export type GridMode = 'justified' | 'uniform'

export function createPhotoSelection(displayList: Readonly<Ref<Photo[]>>) {
  const selectedIds = shallowRef<ReadonlySet<string>>(new Set())
  const focusId = shallowRef<string | null>(null)
  const loupeId = shallowRef<string | null>(null)
  const viewMode = shallowRef<ViewMode>('grid')
  const gridMode = shallowRef<GridMode>('justified')
  let anchor: string | null = null

  const selectedPhotos = computed(() => displayList.value.filter((p) => selectedIds.value.has(p.id)))
  const focusPhoto = computed(() => (focusId.value === null ? null : (displayList.value.find((p) => p.id === focusId.value) ?? null)))
  const loupePhoto = computed(() => (loupeId.value === null ? null : (displayList.value.find((p) => p.id === loupeId.value) ?? null)))

  function setSelection(ids: Iterable<string>): void {
    selectedIds.value = new Set(ids)
  }

  function selectOne(id: string): void {
    setSelection([id])
    anchor = id
  }

  function selectAll(): void {
    setSelection(displayList.value.map((p) => p.id))
  }

  function clearSelection(): void {
    if (selectedIds.value.size > 0) setSelection([])
    anchor = null
  }

  function onCellClick(item: Photo, ev: Pick<MouseEvent, 'shiftKey' | 'metaKey' | 'ctrlKey'>): void {
    if (ev.shiftKey && anchor !== null) {
      const list = displayList.value
      const from = list.findIndex((p) => p.id === anchor)
      const to = list.findIndex((p) => p.id === item.id)
      if (from >= 0 && to >= 0) {
        setSelection(list.slice(Math.min(from, to), Math.max(from, to) + 1).map((p) => p.id))
        return
      }
    }
    if (ev.metaKey || ev.ctrlKey) {
      const next = new Set(selectedIds.value)
      if (next.has(item.id)) next.delete(item.id)
      else next.add(item.id)
      selectedIds.value = next
      anchor = item.id
      return
    }
    selectOne(item.id)
  }

  const openFocus = (id: string) => void (focusId.value = id)
  const closeFocus = () => void (focusId.value = null)

  function stepIn(current: string | null, step: number): Photo | null {
    const list = displayList.value
    const i = current === null ? -1 : list.findIndex((p) => p.id === current)
    if (i < 0) return null
    return list[(((i + step) % list.length) + list.length) % list.length]
  }

  function stepFocus(step: number): void {
    const next = stepIn(focusId.value, step)
    if (next) focusId.value = next.id
  }

  function setLoupe(id: string): void {
    loupeId.value = id
    selectOne(id)
  }

  function stepLoupe(step: number): void {
    const next = stepIn(loupeId.value, step) ?? displayList.value[0]
    if (next) setLoupe(next.id)
  }

  function enterLoupe(): void {
    const first = selectedPhotos.value[0]
    if (first) loupeId.value = first.id
    viewMode.value = 'loupe'
  }

  function enterGrid(mode?: GridMode): void {
    if (mode) gridMode.value = mode
    viewMode.value = 'grid'
  }

  /** No selection, no viewer or loupe item, the grid (the store's reset). */
  function reset(): void {
    clearSelection()
    focusId.value = null
    loupeId.value = null
    viewMode.value = 'grid'
  }

  return {
    selectedIds, selectedPhotos, focusId, focusPhoto, loupeId, loupePhoto, viewMode, gridMode,
    onCellClick, selectOne, selectAll, clearSelection, openFocus, closeFocus, stepFocus, setLoupe, stepLoupe, enterLoupe, enterGrid,
    reset,
  }
}

export type PhotoSelection = ReturnType<typeof createPhotoSelection>
