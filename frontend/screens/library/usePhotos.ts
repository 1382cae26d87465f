// The open session's media (the least the frame and the delivery screens
// need: the photo in focus, the loaded session's live items and their
// display addresses: a thumbnail on this device first in the desktop
// window, else the service's signed addresses), and the sort of records.
import { shallowRef } from 'vue'
import { api, seg, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { Photo } from '../../shell/records'
import { useStorage } from '../../shell/useStorage'

export interface PhotoSources {
  thumb: string
  preview: string
  web: string
  thumbAlt: string
  previewAlt: string
  webAlt: string
  video?: string
  videoAlt?: string
}

const NO_SOURCES: PhotoSources = Object.freeze({ thumb: '', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '' })

export type PhotoSort = 'import' | 'capture-asc' | 'capture-desc' | 'name-asc' | 'name-desc' | 'size-desc' | 'size-asc'

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
const names = new Intl.Collator('fr', { numeric: true, sensitivity: 'base' })
const SORT_KEYS: Record<Exclude<PhotoSort, 'import'>, { read(p: Photo): unknown; compare(a: never, b: never): number; dir: 1 | -1 }> = {
  'capture-asc': { read: (p) => p.date_taken, compare: byText, dir: 1 },
  'capture-desc': { read: (p) => p.date_taken, compare: byText, dir: -1 },
  'name-asc': { read: (p) => p.original_filename, compare: names.compare, dir: 1 },
  'name-desc': { read: (p) => p.original_filename, compare: names.compare, dir: -1 },
  'size-desc': { read: (p) => p.file_size_bytes, compare: (a: number, b: number) => Number(a) - Number(b), dir: -1 },
  'size-asc': { read: (p) => p.file_size_bytes, compare: (a: number, b: number) => Number(a) - Number(b), dir: 1 },
}

/**
 * The records in the order of a sort key: `import` (or an unknown key) keeps
 * the service's order; the others sort a copy stably, records without the
 * key's field last in both directions.
 */
export function sortPhotos(list: readonly Photo[], key: PhotoSort | string): Photo[] {
  const spec = SORT_KEYS[key as Exclude<PhotoSort, 'import'>]
  if (!spec) return [...list]
  return [...list].sort((a, b) => {
    const x = spec.read(a)
    const y = spec.read(b)
    const xMissing = x === null || x === undefined
    const yMissing = y === null || y === undefined
    if (xMissing || yMissing) return xMissing === yMissing ? 0 : xMissing ? 1 : -1
    return spec.dir * spec.compare(x as never, y as never)
  })
}

export interface PhotosDeps {
  api: Api
  /** The desktop host (local thumbnails); a plain browser has none. */
  host?: Pick<Host, 'isDesktop' | 'invoke' | 'localFileUrl'>
  /** The library root. */
  root?: () => Promise<string>
}

export function createPhotosStore(deps: PhotosDeps = { api: api(), host: host(), root: () => useStorage().cacheDir() }) {
  const focusPhoto = shallowRef<Record<string, unknown> | null>(null)
  const photos = shallowRef<Photo[]>([])
  const loading = shallowRef(false)
  const loadedSessionId = shallowRef<string | null>(null)
  const sources = shallowRef<ReadonlyMap<string, PhotoSources>>(new Map())

  /** Local-file addresses of the thumbnails this device holds (desktop window only; none when the check fails). */
  async function localThumbs(ids: string[]): Promise<Map<string, string>> {
    const found = new Map<string, string>()
    const h = deps.host
    if (!h?.isDesktop || !deps.root || ids.length === 0) return found
    try {
      const root = await deps.root()
      if (!root) return found
      const held = await h.invoke<Record<string, { thumb?: boolean } | undefined>>('local_variants', { destDir: root, uuids: ids })
      for (const id of ids) if (held?.[id]?.thumb === true) found.set(id, h.localFileUrl(`${root}/${id}/thumb.jpg`))
    } catch (e) {
      console.error('local_variants error:', e)
    }
    return found
  }

  async function load(sessionId: string): Promise<void> {
    loading.value = true
    loadedSessionId.value = sessionId
    const still = () => loadedSessionId.value === sessionId
    try {
      const res = await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}`)
      if (!still()) return
      if (!res.ok) throw new Error('Contenu de la séance introuvable')
      const list = ((await res.json()) as Photo[]).map((p) => ({ ...p, media_type: p.media_type === 'video' ? 'video' as const : 'photo' as const }))
      if (!still()) return
      photos.value = list
      const urls = await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}/urls`)
      const map = urls.ok ? (((await urls.json()) as { urls?: Record<string, Record<string, string>> }).urls ?? {}) : {}
      if (!still()) return
      const next = new Map(sources.value)
      for (const p of list) {
        const u = map[p.id] ?? {}
        next.set(p.id, { ...NO_SOURCES, thumb: u.thumbUrl ?? '', preview: u.previewUrl ?? '', web: u.webUrl ?? '' })
      }
      // Thumbnails held on this device show first; the signed ones stay as the fallback.
      for (const [id, local] of await localThumbs(list.map((p) => p.id))) {
        const s = next.get(id)
        if (s) next.set(id, { ...s, thumb: local, thumbAlt: s.thumb })
      }
      if (!still()) return
      sources.value = next
    } catch (e) {
      console.error('usePhotos.load error:', e)
      if (still()) photos.value = []
    } finally {
      if (still()) loading.value = false
    }
  }

  async function ensureLoaded(sessionId: string): Promise<void> {
    if (loadedSessionId.value !== sessionId) await load(sessionId)
  }

  const srcFor = (id: string): PhotoSources => sources.value.get(id) ?? NO_SOURCES

  function reset(): void {
    focusPhoto.value = null
    photos.value = []
    loadedSessionId.value = null
    sources.value = new Map()
    loading.value = false
  }

  return { focusPhoto, photos, loading, loadedSessionId, load, ensureLoaded, srcFor, sortPhotos, reset }
}

export type PhotosStore = ReturnType<typeof createPhotosStore>
let instance: PhotosStore | null = null
export const usePhotos = (): PhotosStore => (instance ??= createPhotosStore())
