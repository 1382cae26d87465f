// Each item's display addresses. In the desktop window: the library's
// `thumb.jpg`, `preview.jpg` and `web.jpg` through vantel2-file: with the
// signed address as fallback, `?v=` the poster version, and a video's 1080
// (else highest) local rendition, else an mp4/mov/m4v original, else the
// signed stream. In a plain browser: the signed addresses. Signed addresses
// are cached per session and list (live or trash); work begun before a reset
// (a raised epoch) or for another sign-in writes nothing.
import { shallowRef, type Ref } from 'vue'
import { isMediaId } from '../../cloud/mediaRecords'
import { isVideo, preferredRendition, type LocalVariants } from '../../media/useVideoJobs'
import { seg, type Api } from '../../shell/api'
import type { Host } from '../../shell/host'
import type { Photo, PhotoUrls } from '../../shell/records'

/** What the views show for one item (local file first, signed address as fallback). */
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

const NO_SOURCES: Readonly<PhotoSources> = Object.freeze({ thumb: '', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '' })

/** Signed addresses are kept this long (the service's own last longer). */
export const URLS_FRESH_MS = 720_000

/** The address of the preferred rendition (1080 when present, else the highest). */
export function pickVideoUrl(videoUrls: Record<string, string> | null | undefined): string {
  if (!videoUrls || typeof videoUrls !== 'object') return ''
  const byHeight = new Map<number, string>()
  for (const [k, url] of Object.entries(videoUrls)) {
    const h = Number(k)
    if (Number.isFinite(h) && h > 0 && !byHeight.has(h)) byHeight.set(h, url)
  }
  const h = preferredRendition([...byHeight.keys()])
  return h === null ? '' : (byHeight.get(h) ?? '')
}

const LOCAL_STREAMS = ['mp4', 'mov', 'm4v']

export interface PhotoSourcesDeps {
  api: Api
  host: Pick<Host, 'isDesktop' | 'invoke' | 'localFileUrl'>
  /** The library root. */
  cacheDir: () => Promise<string>
  videos: {
    posterVersion: Readonly<Ref<ReadonlyMap<string, number>>>
    resume(records: readonly Photo[], local: Readonly<Record<string, LocalVariants | undefined>>): Promise<void>
  }
  now: () => number
  /** The sign-in the work is for. */
  token: () => string | null
  /** Raised by the store's reset. */
  epoch: () => number
}

interface CacheEntry {
  urls: Record<string, PhotoUrls>
  at: number
}

export function createPhotoSources(d: PhotoSourcesDeps) {
  const isDesktop = d.host.isDesktop
  // Media id to display addresses, and the ids whose thumbnail is local;
  // both replaced whole at the end of each address work.
  const sources = shallowRef<Readonly<Record<string, PhotoSources>>>({})
  const localThumbs = shallowRef<ReadonlySet<string>>(new Set())
  const urlCache = new Map<string, CacheEntry>()
  const urlRequests = new Map<string, Promise<Record<string, PhotoUrls>>>()

  const cacheKey = (sessionId: string, trashedFlag: boolean) => `${sessionId}:${trashedFlag ? 't' : 'a'}`

  async function requestUrls(sessionId: string, trashedFlag: boolean, key: string): Promise<Record<string, PhotoUrls>> {
    const token = d.token()
    const at = d.epoch()
    const old = urlCache.get(key)
    try {
      const res = await d.api.apiFetch(`/api/photos/session/${seg(sessionId)}/urls${trashedFlag ? '?trashed=true' : ''}`)
      if (res.ok) {
        const body = (await res.json()) as { urls?: unknown } | null
        const urls = body?.urls && typeof body.urls === 'object' ? (body.urls as Record<string, PhotoUrls>) : {}
        // Addresses made for another sign-in are never kept.
        if (d.token() !== token || d.epoch() !== at) return old?.urls ?? {}
        urlCache.set(key, { urls, at: d.now() })
        return urls
      }
    } catch (e) {
      console.error('fetchSignedUrls error:', e)
    }
    return old?.urls ?? {}
  }

  /**
   * The session's signed addresses: cached 12 minutes, the last entry
   * answered on failure. An entry that covers none of an item of the list
   * (imported, trashed or restored since it was fetched) is fetched again,
   * else that item would show nothing but a local file for 12 minutes.
   */
  function fetchSignedUrls(sessionId: string, trashedFlag: boolean, ids: readonly string[]): Promise<Record<string, PhotoUrls>> {
    const key = cacheKey(sessionId, trashedFlag)
    const entry = urlCache.get(key)
    if (entry && d.now() - entry.at < URLS_FRESH_MS && ids.every((id) => id in entry.urls)) return Promise.resolve(entry.urls)
    let running = urlRequests.get(key)
    if (!running) {
      running = requestUrls(sessionId, trashedFlag, key).finally(() => {
        if (urlRequests.get(key) === running) urlRequests.delete(key)
      })
      urlRequests.set(key, running)
    }
    return running
  }

  async function localScan(items: readonly Photo[]): Promise<{ root: string; local: Record<string, LocalVariants | undefined> }> {
    // One odd record must not make every item "not local": only ids of the
    // media-id form are asked (the command refuses the whole call otherwise).
    const uuids = items.map((p) => p.id).filter(isMediaId)
    try {
      const root = (await d.cacheDir()).replace(/\/+$/, '')
      if (uuids.length === 0) return { root, local: {} }
      const answer = await d.host.invoke<Record<string, LocalVariants>>('local_variants', { destDir: root, uuids })
      return { root, local: answer && typeof answer === 'object' ? answer : {} }
    } catch (e) {
      console.error('local_variants error:', e)
      return { root: '', local: {} }
    }
  }

  /** Works out the items' display addresses and merges them into the table. */
  async function resolveSources(sessionId: string, items: readonly Photo[], trashedFlag: boolean): Promise<void> {
    const at = d.epoch()
    const urls = await fetchSignedUrls(sessionId, trashedFlag, items.map((p) => p.id))
    if (d.epoch() !== at) return
    const entries: Record<string, PhotoSources> = {}
    if (!isDesktop) {
      for (const p of items) {
        const s = urls[p.id] ?? {}
        entries[p.id] = {
          thumb: s.thumbUrl ?? '', preview: s.previewUrl ?? '', web: s.webUrl ?? '',
          thumbAlt: '', previewAlt: '', webAlt: '', video: pickVideoUrl(s.videoUrls), videoAlt: '',
        }
      }
      sources.value = { ...sources.value, ...entries }
      return
    }
    const { root, local } = await localScan(items)
    if (d.epoch() !== at) return
    const posters = d.videos.posterVersion.value
    const thumbs = new Set(localThumbs.value)
    const fileUrl = (id: string, name: string) => d.host.localFileUrl(`${root}/${id}/${name}`)
    for (const p of items) {
      const lv = isMediaId(p.id) ? local[p.id] : undefined
      const s = urls[p.id] ?? {}
      const pv = posters.get(p.id) ?? 0
      const image = (has: boolean | undefined, name: string, signed: string | undefined): [string, string] =>
        has ? [fileUrl(p.id, name) + (pv ? `?v=${pv}` : ''), signed ?? ''] : [signed ?? '', '']
      const [thumb, thumbAlt] = image(lv?.thumb, 'thumb.jpg', s.thumbUrl)
      const [preview, previewAlt] = image(lv?.preview, 'preview.jpg', s.previewUrl)
      const [web, webAlt] = image(lv?.web, 'web.jpg', s.webUrl)
      const entry: PhotoSources = { thumb, preview, web, thumbAlt, previewAlt, webAlt }
      if (isVideo(p)) {
        const signed = pickVideoUrl(s.videoUrls)
        const height = preferredRendition(Array.isArray(lv?.videos) ? lv.videos : [])
        const original = typeof lv?.videoOriginal === 'string' ? lv.videoOriginal : null
        const ext = original ? original.slice(original.lastIndexOf('.') + 1).toLowerCase() : ''
        const localStream = height !== null ? fileUrl(p.id, `video_${height}.mp4`)
          : original && LOCAL_STREAMS.includes(ext) ? fileUrl(p.id, original) : ''
        entry.video = localStream || signed
        entry.videoAlt = localStream ? signed : ''
      }
      entries[p.id] = entry
      if (lv?.thumb) thumbs.add(p.id)
      else thumbs.delete(p.id)
    }
    sources.value = { ...sources.value, ...entries }
    localThumbs.value = thumbs
    if (!trashedFlag) void d.videos.resume(items, local).catch((e) => console.error('resume error:', e))
  }

  /** The next work on this list fetches its signed addresses anew. */
  function dropCached(sessionId: string, trashedFlag: boolean): void {
    const key = cacheKey(sessionId, trashedFlag)
    urlCache.delete(key)
    urlRequests.delete(key)
  }

  /** Nothing shown (a reset); the cached addresses stay. */
  function clearShown(): void {
    sources.value = {}
    localThumbs.value = new Set()
  }

  /** No address of the account kept (sign-out). */
  function forgetCached(): void {
    urlCache.clear()
    urlRequests.clear()
  }

  const srcFor = (id: string): PhotoSources => sources.value[id] ?? NO_SOURCES
  const isCached = (id: string): boolean => isDesktop && localThumbs.value.has(id)

  return { resolveSources, dropCached, clearShown, forgetCached, srcFor, isCached }
}
