// The open session's media (the least the frame and the delivery screens
// need: the photo in focus, the loaded session's live items and their
// display addresses from the service's signed addresses).
import { shallowRef } from 'vue'
import { api, seg, type Api } from '../../shell/api'
import type { Photo } from '../../shell/records'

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

export function createPhotosStore(deps: { api: Api } = { api: api() }) {
  const focusPhoto = shallowRef<Record<string, unknown> | null>(null)
  const photos = shallowRef<Photo[]>([])
  const loading = shallowRef(false)
  const loadedSessionId = shallowRef<string | null>(null)
  const sources = shallowRef<ReadonlyMap<string, PhotoSources>>(new Map())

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

  return { focusPhoto, photos, loading, loadedSessionId, load, ensureLoaded, srcFor, reset }
}

export type PhotosStore = ReturnType<typeof createPhotosStore>
let instance: PhotosStore | null = null
export const usePhotos = (): PhotosStore => (instance ??= createPhotosStore())
