// The open session's media: its live items and its trash, the order they
// show in, each item's display addresses (a local file of the library in the
// desktop window, else the web service's signed address), the selection, the
// loupe and viewer items, the grid settings and the pending trash request.
// One instance for the page's life, shared by every view of the library.
import { computed, shallowRef, type Ref } from 'vue'
import { deletionTargets } from '../../cloud/deletionTargets'
import { fetchSessionItems, fetchSessionTrash, isMediaId, SESSION_ITEMS_MISSING, versionOf } from '../../cloud/mediaRecords'
import { useDestinations, type S3Config } from '../../cloud/useDestinations'
import { useImport } from '../../media/useImport'
import { isVideo, preferredRendition, useVideoJobs, type LocalVariants } from '../../media/useVideoJobs'
import { api, readError, seg, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { MediaType, Photo, PhotoUrls } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { useSessions } from '../../shell/useSessions'
import { useStorage } from '../../shell/useStorage'
import { pagePendingFileDeletions, type PendingFile, type PendingFileDeletions } from './pendingFileDeletions'
import { joinAccount } from '../../shell/account'

export type { Photo, PhotoUrls } from '../../shell/records'

// ---------------------------------------------------------------- records

const numberOrNull = (v: unknown): number | null => {
  if (v === undefined || v === null) return null
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? n : null
}

/** One element of a list answer as the views read it. */
export function normalizePhoto(raw: Record<string, unknown>): Photo {
  const out: Photo = {
    ...(raw as unknown as Photo),
    id: String(raw.id),
    title: typeof raw.title === 'string' ? raw.title : null,
    version: versionOf(raw.version),
    width: numberOrNull(raw.width),
    height: numberOrNull(raw.height),
    file_size_bytes: numberOrNull(raw.file_size_bytes),
    media_type: (raw.media_type === 'video' ? 'video' : 'photo') as MediaType,
    duration_ms: numberOrNull(raw.duration_ms),
    gps_lat: numberOrNull(raw.gps_lat),
    gps_lon: numberOrNull(raw.gps_lon),
    is_trashed: Boolean(raw.is_trashed),
  }
  if (raw.sync_state === undefined) delete out.sync_state
  return out
}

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

export type BackupState = 'synced' | 'pending' | 'unsaved'

/**
 * An item's backup state and the account's number of destinations. The
 * state is null while the destination list has not loaded: no mark is shown
 * rather than a red one that only means "not known yet".
 */
export interface BackupMark {
  state: BackupState | null
  copies: number
}

// ---------------------------------------------------------------- sort

export type PhotoSort = 'import' | 'capture-asc' | 'capture-desc' | 'name-asc' | 'name-desc' | 'size-desc' | 'size-asc'

/** The sort keys in menu order, with their labels. */
export const PHOTO_SORT_LABELS: Readonly<Record<PhotoSort, string>> = Object.freeze({
  'import': "Ordre d'import",
  'capture-asc': 'Capture (ancienne → récente)',
  'capture-desc': 'Capture (récente → ancienne)',
  'name-asc': 'Nom (A → Z)',
  'name-desc': 'Nom (Z → A)',
  'size-desc': 'Taille (plus lourdes)',
  'size-asc': 'Taille (plus légères)',
})

const nameCollator = new Intl.Collator('fr', { numeric: true, sensitivity: 'base' })
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

// The name sorts compare each name's rank in the collation's order (names
// comparing equal share one): collating thousands of names numerically takes
// tens of milliseconds, and the table serves every later sort of a list
// whose names it holds (the same list, a subset, one retitled). A list with
// a name it lacks builds it again; the store builds it while idle after a
// list loads, so the first name sort finds it ready.
let nameRanks: ReadonlyMap<string, number> = new Map()
const nameOf = (p: Photo) => p.original_filename

function rankNames(list: readonly Photo[]): ReadonlyMap<string, number> {
  const names = new Set<string>()
  for (const p of list) {
    const v = nameOf(p)
    if (v !== undefined && v !== null) names.add(String(v))
  }
  let covered = true
  for (const n of names) if (!nameRanks.has(n)) covered = false
  if (covered) return nameRanks
  const sorted = [...names].sort(nameCollator.compare)
  const ranks = new Map<string, number>()
  let rank = 0
  sorted.forEach((n, i) => {
    if (i > 0 && nameCollator.compare(sorted[i - 1], n) !== 0) rank++
    ranks.set(n, rank)
  })
  nameRanks = ranks
  return ranks
}
/** At sign-out: no name of the account is kept. */
const forgetNameRanks = () => void (nameRanks = new Map())

type SortRule = { field: (p: Photo) => unknown; compare: (a: never, b: never) => number; desc: boolean; ranked?: boolean }
const SORT_RULES: Record<Exclude<PhotoSort, 'import'>, SortRule> = {
  'capture-asc': { field: (p) => p.date_taken, compare: (a: string, b: string) => byCodeUnits(String(a), String(b)), desc: false },
  'capture-desc': { field: (p) => p.date_taken, compare: (a: string, b: string) => byCodeUnits(String(a), String(b)), desc: true },
  'name-asc': { field: nameOf, compare: (a: number, b: number) => a - b, desc: false, ranked: true },
  'name-desc': { field: nameOf, compare: (a: number, b: number) => a - b, desc: true, ranked: true },
  'size-desc': { field: (p) => p.file_size_bytes, compare: (a: number, b: number) => a - b, desc: true },
  'size-asc': { field: (p) => p.file_size_bytes, compare: (a: number, b: number) => a - b, desc: false },
}

/**
 * The list in the order of the key: `import` (or an unknown key) keeps the
 * service's order; every other key sorts a copy stably, items without the
 * field last in both directions, in the service's order among themselves.
 */
export function sortPhotos(list: readonly Photo[], key: PhotoSort | string): Photo[] {
  const rule = SORT_RULES[key as Exclude<PhotoSort, 'import'>]
  if (!rule) return list.slice()
  const ranks = rule.ranked ? rankNames(list) : null
  const present: { p: Photo; v: never }[] = []
  const missing: Photo[] = []
  for (const p of list) {
    const v = rule.field(p)
    if (v === undefined || v === null) missing.push(p)
    else present.push({ p, v: (ranks ? ranks.get(String(v)) : v) as never })
  }
  const sign = rule.desc ? -1 : 1
  present.sort((a, b) => sign * rule.compare(a.v, b.v))
  return [...present.map((x) => x.p), ...missing]
}

// ---------------------------------------------------------------- texts

export const TRASH_FAILED = (n: number) => `${n} élément(s) n’ont pas pu être mis à la corbeille`
export const RESTORE_FAILED = (n: number) => `${n} élément(s) n’ont pas pu être restaurés`
export const TITLE_FAILED = 'Le titre n’a pas pu être enregistré'
export const MOVE_FAILED = 'Déplacement impossible'
export const EMPTY_TRASH_FAILED = 'Vidage de la corbeille impossible'
export const FILES_NOT_DELETED = 'Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : '

/** Signed addresses are kept this long (the service's own last longer). */
export const URLS_FRESH_MS = 720_000
export const TITLE_MAX = 255

/**
 * Trimmed, at most 255 UTF-16 units (as the field's maxlength and the
 * service count) without splitting a surrogate pair; null when empty.
 */
export function cleanTitle(text: string | null | undefined): string | null {
  let t = (text ?? '').trim()
  if (t.length > TITLE_MAX) {
    const cut = t.charCodeAt(TITLE_MAX - 1)
    t = t.slice(0, cut >= 0xd800 && cut <= 0xdbff ? TITLE_MAX - 1 : TITLE_MAX)
  }
  return t === '' ? null : t
}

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
/** Runs `fn` once the page is idle (within 3 s), or a second on where the engine has no idle callbacks. */
const whenIdle = (fn: () => void): void =>
  void (typeof requestIdleCallback === 'function' ? requestIdleCallback(fn, { timeout: 3000 }) : setTimeout(fn, 1000))
const errText = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))

// ---------------------------------------------------------------- store

export type ViewMode = 'grid' | 'loupe'
export type GridMode = 'justified' | 'uniform'

export interface PhotosDeps {
  api: Api
  token: () => string | null
  host: Pick<Host, 'isDesktop' | 'invoke' | 'localFileUrl'>
  /** The library root. */
  cacheDir: () => Promise<string>
  fetchSessions: () => Promise<void>
  destinations: {
    loaded: Readonly<Ref<boolean>>
    destinationCount: Readonly<Ref<number>>
    resolveConfigs(): Promise<S3Config[]>
    readyAccountPrefix(): Promise<string | null>
    accountPrefix(): string
    /** Whether a destination is known, or may be, to lack the item (see `useDestinations`). */
    lacks(itemId: string): boolean
    /** Tests every destination again (a file deletion failed on some). */
    testAll(): Promise<void>
  }
  /** Items whose records went while their files stay (kept on this computer). */
  pendingDeletions: PendingFileDeletions
  importer: {
    busy: Readonly<Ref<boolean>>
    phase: Readonly<Ref<string>>
    activeSessionId: Readonly<Ref<string | null>>
    sessionsWithSyncFailures: Readonly<Ref<ReadonlySet<string>>>
  }
  videos: {
    jobOf(id: string): unknown
    failures: Readonly<Ref<ReadonlyMap<string, string>>>
    posterVersion: Readonly<Ref<ReadonlyMap<string, number>>>
    resume(records: readonly Photo[], local: Readonly<Record<string, LocalVariants | undefined>>): Promise<void>
  }
  now: () => number
}

interface CacheEntry {
  urls: Record<string, PhotoUrls>
  at: number
}

export function createPhotosStore(given: Partial<PhotosDeps> = {}) {
  const deps = withDefaults(given)
  const h = deps.host
  const isDesktop = h.isDesktop

  const photos = shallowRef<Photo[]>([])
  const trashed = shallowRef<Photo[]>([])
  const loading = shallowRef(false)
  const selectedIds = shallowRef<ReadonlySet<string>>(new Set())
  const focusId = shallowRef<string | null>(null)
  const loupeId = shallowRef<string | null>(null)
  const viewMode = shallowRef<ViewMode>('grid')
  const gridMode = shallowRef<GridMode>('justified')
  const density = shallowRef(150)
  const photoSort = shallowRef<PhotoSort>('import')
  const showTrash = shallowRef(false)
  const loadedSessionId = shallowRef<string | null>(null)
  const trashRequest = shallowRef<string[] | null>(null)

  // Media id to display addresses, and the ids whose thumbnail is local;
  // both replaced whole at the end of each address work.
  const sources = shallowRef<Readonly<Record<string, PhotoSources>>>({})
  const localThumbs = shallowRef<ReadonlySet<string>>(new Set())
  let anchor: string | null = null
  const urlCache = new Map<string, CacheEntry>()
  const urlRequests = new Map<string, Promise<Record<string, PhotoUrls>>>()
  // Raised by `reset`, so nothing begun before it writes afterwards.
  let epoch = 0

  const displayList = computed(() => sortPhotos(showTrash.value ? trashed.value : photos.value, photoSort.value))
  const selectedPhotos = computed(() => displayList.value.filter((p) => selectedIds.value.has(p.id)))
  const focusPhoto = computed(() => (focusId.value === null ? null : (displayList.value.find((p) => p.id === focusId.value) ?? null)))
  const loupePhoto = computed(() => (loupeId.value === null ? null : (displayList.value.find((p) => p.id === loupeId.value) ?? null)))

  const currentToken = () => deps.token() || null

  /** Still the session, sign-in and epoch the work started for. */
  function stillFor(sessionId: string, token: string | null, at: number): boolean {
    return loadedSessionId.value === sessionId && currentToken() === token && epoch === at
  }

  async function readList(sessionId: string, trashedList: boolean): Promise<Photo[]> {
    const rows = await (trashedList ? fetchSessionTrash : fetchSessionItems)(deps.api, sessionId)
    return rows.map((r) => normalizePhoto(r))
  }

  // -------------------------------------------------------------- addresses

  const cacheKey = (sessionId: string, trashedFlag: boolean) => `${sessionId}:${trashedFlag ? 't' : 'a'}`

  async function requestUrls(sessionId: string, trashedFlag: boolean, key: string): Promise<Record<string, PhotoUrls>> {
    const token = currentToken()
    const at = epoch
    const old = urlCache.get(key)
    try {
      const res = await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}/urls${trashedFlag ? '?trashed=true' : ''}`)
      if (res.ok) {
        const body = (await res.json()) as { urls?: unknown } | null
        const urls = body?.urls && typeof body.urls === 'object' ? (body.urls as Record<string, PhotoUrls>) : {}
        // Addresses made for another sign-in are never kept.
        if (currentToken() !== token || epoch !== at) return old?.urls ?? {}
        urlCache.set(key, { urls, at: deps.now() })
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
    if (entry && deps.now() - entry.at < URLS_FRESH_MS && ids.every((id) => id in entry.urls)) return Promise.resolve(entry.urls)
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
      const root = (await deps.cacheDir()).replace(/\/+$/, '')
      if (uuids.length === 0) return { root, local: {} }
      const answer = await h.invoke<Record<string, LocalVariants>>('local_variants', { destDir: root, uuids })
      return { root, local: answer && typeof answer === 'object' ? answer : {} }
    } catch (e) {
      console.error('local_variants error:', e)
      return { root: '', local: {} }
    }
  }

  /** Works out the items' display addresses and merges them into the table. */
  async function resolveSources(sessionId: string, items: readonly Photo[], trashedFlag: boolean): Promise<void> {
    const at = epoch
    const urls = await fetchSignedUrls(sessionId, trashedFlag, items.map((p) => p.id))
    if (epoch !== at) return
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
    if (epoch !== at) return
    const posters = deps.videos.posterVersion.value
    const thumbs = new Set(localThumbs.value)
    const fileUrl = (id: string, name: string) => h.localFileUrl(`${root}/${id}/${name}`)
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
    if (!trashedFlag) void deps.videos.resume(items, local).catch((e) => console.error('resume error:', e))
  }

  // -------------------------------------------------------------- loading

  async function load(sessionId: string): Promise<void> {
    // Another session's items must not stay shown (and actionable) under
    // the new session's header while its list loads.
    if (loadedSessionId.value !== sessionId) {
      photos.value = []
      // A trash request names items of the session it was made in: never
      // confirmed under another session's header.
      trashRequest.value = null
    }
    const token = currentToken()
    const at = epoch
    loading.value = true
    loadedSessionId.value = sessionId
    clearSelection()
    showTrash.value = false
    try {
      const list = await readList(sessionId, false)
      if (!stillFor(sessionId, token, at)) return
      photos.value = list
      whenIdle(() => rankNames(list))
      await resolveSources(sessionId, list, false)
    } catch (e) {
      console.error('usePhotos.load error:', e)
      if (stillFor(sessionId, token, at)) photos.value = []
    } finally {
      if (loadedSessionId.value === sessionId && epoch === at) loading.value = false
    }
  }

  async function ensureLoaded(sessionId: string): Promise<void> {
    if (loadedSessionId.value !== sessionId) await load(sessionId)
  }

  /** Applies a fresh trashed list (or the empty list after a failure) while the session is loaded. */
  async function applyTrash(sessionId: string, list: Photo[], token: string | null, at: number): Promise<void> {
    if (!stillFor(sessionId, token, at)) return
    trashed.value = list
    if (list.length > 0) await resolveSources(sessionId, list, true)
  }

  async function loadTrash(sessionId: string): Promise<void> {
    const token = currentToken()
    const at = epoch
    let list: Photo[] = []
    try {
      list = await readList(sessionId, true)
    } catch (e) {
      console.error('usePhotos.loadTrash error:', e)
    }
    await applyTrash(sessionId, list, token, at)
  }

  async function reload(): Promise<void> {
    const sessionId = loadedSessionId.value
    if (sessionId === null) return
    const token = currentToken()
    const at = epoch
    const list = await readList(sessionId, false).catch(() => {
      throw new Error(SESSION_ITEMS_MISSING)
    })
    if (!stillFor(sessionId, token, at)) return
    photos.value = list
    whenIdle(() => rankNames(list))
    await resolveSources(sessionId, list, false)
    if (showTrash.value) await loadTrash(sessionId)
  }

  /** The items with these ids, live or in the trash, worked out afresh (new signed addresses, new local scan). */
  async function refreshDisplay(ids: readonly string[]): Promise<void> {
    const sessionId = loadedSessionId.value
    if (sessionId === null) return
    const wanted = new Set(ids)
    for (const [list, trashedFlag] of [[photos.value, false], [trashed.value, true]] as const) {
      const items = list.filter((p) => wanted.has(p.id))
      if (items.length === 0) continue
      const key = cacheKey(sessionId, trashedFlag)
      urlCache.delete(key)
      urlRequests.delete(key)
      await resolveSources(sessionId, items, trashedFlag)
    }
  }

  function reset(): void {
    epoch++
    photos.value = []
    trashed.value = []
    trashRequest.value = null
    sources.value = {}
    localThumbs.value = new Set()
    clearSelection()
    loadedSessionId.value = null
    focusId.value = null
    loupeId.value = null
    viewMode.value = 'grid'
    showTrash.value = false
    loading.value = false
  }

  /** Sign-out: `reset`, and nothing of the account kept (addresses, trash request). */
  function forgetAccount(): void {
    reset()
    urlCache.clear()
    urlRequests.clear()
    trashRequest.value = null
    forgetNameRanks()
  }

  const srcFor = (id: string): PhotoSources => sources.value[id] ?? NO_SOURCES
  const isCached = (id: string): boolean => isDesktop && localThumbs.value.has(id)

  /**
   * `synced` only while nothing observed says otherwise: an item that a
   * destination was seen to lack, or may have lost (a failed deletion, a
   * destination added or changed and not seen since), is `unsaved`.
   */
  function backupOf(item: Photo): BackupMark {
    const copies = deps.destinations.destinationCount.value
    const im = deps.importer
    const phase = im.phase.value
    if ((im.busy.value && im.activeSessionId.value === item.session_id && (phase === 'processing' || phase === 'syncing')) ||
      (isVideo(item) && deps.videos.jobOf(item.id))) {
      return { state: 'pending', copies }
    }
    if (!deps.destinations.loaded.value) return { state: null, copies }
    if (copies === 0 || (isVideo(item) && deps.videos.failures.value.has(item.id)) || im.sessionsWithSyncFailures.value.has(item.session_id) ||
      deps.destinations.lacks(item.id)) {
      return { state: 'unsaved', copies }
    }
    return { state: 'synced', copies }
  }

  // -------------------------------------------------------------- selection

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

  // -------------------------------------------------------------- changes

  async function setTrashed(ids: readonly string[], value: boolean): Promise<void> {
    if (ids.length === 0) return
    const answers = await Promise.allSettled(
      ids.map((id) => deps.api.apiFetch(`/api/photos/${seg(id)}`, { method: 'PUT', body: JSON.stringify({ isTrashed: value }) })),
    )
    const unsent = answers.find((a): a is PromiseRejectedResult => a.status === 'rejected')
    if (unsent) throw new Error(errText(unsent.reason))
    const failed = answers.filter((a) => a.status === 'fulfilled' && !a.value.ok).length
    await reload()
    await deps.fetchSessions()
    clearSelection()
    // In the loupe the loupe item is also the selection: the item that took
    // the trashed one's place is selected, so culling goes on from the keys.
    if (viewMode.value === 'loupe') {
      const list = displayList.value
      const next = list.find((p) => p.id === loupeId.value) ?? list[0]
      if (next) setLoupe(next.id)
    }
    if (failed > 0) throw new Error(value ? TRASH_FAILED(failed) : RESTORE_FAILED(failed))
  }

  const trashPhotos = (ids: readonly string[]) => setTrashed(ids, true)
  const restorePhotos = (ids: readonly string[]) => setTrashed(ids, false)

  function requestTrash(ids: readonly string[]): void {
    if (ids.length > 0) trashRequest.value = [...ids]
  }

  async function confirmTrash(): Promise<void> {
    const ids = trashRequest.value
    trashRequest.value = null
    if (ids) await trashPhotos(ids)
  }

  const cancelTrash = () => void (trashRequest.value = null)

  function retitle(id: string, title: string | null): void {
    const patch = (list: Photo[]) => (list.some((p) => p.id === id) ? list.map((p) => (p.id === id ? { ...p, title } : p)) : list)
    photos.value = patch(photos.value)
    trashed.value = patch(trashed.value)
  }

  const recordOf = (id: string) => photos.value.find((p) => p.id === id) ?? trashed.value.find((p) => p.id === id)

  async function setTitle(id: string, text: string): Promise<void> {
    const title = cleanTitle(text)
    const former = recordOf(id)?.title ?? null
    if (former === title) return
    retitle(id, title)
    let ok = false
    try {
      ok = (await deps.api.apiFetch(`/api/photos/${seg(id)}`, { method: 'PUT', body: JSON.stringify({ title }) })).ok
    } catch (e) {
      console.error('setTitle error:', e)
    }
    if (ok) return
    // A later title typed meanwhile is left alone.
    const rec = recordOf(id)
    if (rec && (rec.title ?? null) === title) retitle(id, former)
    throw new Error(TITLE_FAILED)
  }

  async function movePhotos(ids: readonly string[], targetSessionId: string): Promise<number> {
    if (ids.length === 0) return 0
    const res = await deps.api.apiFetch('/api/photos/move', {
      method: 'POST', body: JSON.stringify({ photoIds: [...ids], sessionId: targetSessionId }),
    })
    if (!res.ok) throw new Error(await readError(res, MOVE_FAILED))
    const body = (await res.json().catch(() => null)) as { moved?: unknown } | null
    const moved = Number(body?.moved) || 0
    await reload()
    await deps.fetchSessions()
    clearSelection()
    return moved
  }

  // The account's items whose records are gone while their files stay;
  // read again after every change of the list.
  const pendingChanged = shallowRef(0)
  const pendingFiles = computed<PendingFile[]>(() => {
    void pendingChanged.value
    return isDesktop ? deps.pendingDeletions.list(deps.destinations.accountPrefix()) : []
  })
  const pendingWrite = (change: () => void) => {
    change()
    pendingChanged.value++
  }

  async function deleteFiles(uuids: string[], files: { s3Configs: S3Config[]; accountPrefix: string; destDir: string }): Promise<string | null> {
    try {
      await h.invoke('delete_image_files', { uuids, destDir: files.destDir, s3Configs: files.s3Configs, accountPrefix: files.accountPrefix })
      pendingWrite(() => deps.pendingDeletions.remove(files.accountPrefix, uuids))
      return null
    } catch (e) {
      // Some destination may no longer answer: what is shown of each is checked again.
      void deps.destinations.testAll().catch((x) => console.error('testAll error:', x))
      return FILES_NOT_DELETED + errText(e)
    }
  }

  /**
   * Records first, then files. The files of an earlier emptying that could
   * not all go are deleted first; while they cannot, nothing more is
   * removed. Answers the number of items whose records and files are now
   * all gone.
   */
  async function emptyTrash(sessionId: string): Promise<number> {
    const token = currentToken()
    const at = epoch
    // A trash that cannot be read is not an empty one: nothing is removed
    // and the trash shown stays as it is.
    const list = await readList(sessionId, true).catch(() => {
      throw new Error(SESSION_ITEMS_MISSING)
    })
    await applyTrash(sessionId, list, token, at)
    const fetched = list.map((p) => p.id)
    if (fetched.length === 0 && pendingFiles.value.length === 0) return 0
    // Everything the file step needs is proven before a record goes, so the
    // records never go while the cloud copies would be left behind.
    let files: { s3Configs: S3Config[]; accountPrefix: string; destDir: string } | null = null
    let finished = 0
    if (isDesktop) {
      const targets = await deletionTargets(deps.destinations)
      files = { ...targets, destDir: await deps.cacheDir() }
      const earlier = deps.pendingDeletions.list(files.accountPrefix).map((f) => f.id)
      if (earlier.length > 0) {
        const failed = await deleteFiles(earlier, files)
        if (failed !== null) throw new Error(failed)
        finished = earlier.length
      }
    }
    if (fetched.length === 0) {
      clearSelection()
      return finished
    }
    const res = await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}/trash`, { method: 'DELETE' })
    if (!res.ok) throw new Error(await readError(res, EMPTY_TRASH_FAILED))
    const body = (await res.json().catch(() => null)) as { ids?: unknown } | null
    // Only what the service says it removed: an item restored in between keeps its files.
    const answered = Array.isArray(body?.ids) ? new Set(body.ids.map(String)) : null
    const removed = answered ? fetched.filter((id) => answered.has(id)) : fetched
    let kept: string | null = null
    const uuids = removed.filter(isMediaId)
    if (files && uuids.length > 0) {
      const account = files.accountPrefix
      const gone = list.filter((p) => uuids.includes(p.id)).map((p) => ({ id: p.id, media_type: p.media_type }))
      pendingWrite(() => deps.pendingDeletions.add(account, gone))
      kept = await deleteFiles(uuids, files)
    }
    await loadTrash(sessionId)
    await deps.fetchSessions()
    clearSelection()
    if (kept !== null) throw new Error(kept)
    return finished + removed.length
  }

  return {
    // state
    photos, trashed, loading, displayList, selectedIds, selectedPhotos, focusId, focusPhoto, loupeId, loupePhoto,
    viewMode, gridMode, density, photoSort, showTrash, loadedSessionId, trashRequest, pendingFiles, isDesktop,
    // loading and display
    load, ensureLoaded, loadTrash, reload, refreshDisplay, reset, forgetAccount, srcFor, isCached, backupOf,
    // selection, loupe and viewer
    onCellClick, selectOne, selectAll, clearSelection, openFocus, closeFocus, stepFocus, setLoupe, stepLoupe, enterLoupe, enterGrid,
    // changes
    trashPhotos, restorePhotos, requestTrash, confirmTrash, cancelTrash, setTitle, movePhotos, emptyTrash,
    // helpers
    sortPhotos,
  }
}

export type PhotosStore = ReturnType<typeof createPhotosStore>

/** The dependencies not given are the application's own (built only when missing). */
function withDefaults(given: Partial<PhotosDeps>): PhotosDeps {
  return {
    api: given.api ?? api(),
    token: given.token ?? (() => tokenSlot().current()),
    host: given.host ?? host(),
    cacheDir: given.cacheDir ?? (() => useStorage().cacheDir()),
    fetchSessions: given.fetchSessions ?? (() => useSessions().fetchSessions()),
    destinations: given.destinations ?? useDestinations(),
    importer: given.importer ?? useImport(),
    videos: given.videos ?? useVideoJobs(),
    pendingDeletions: given.pendingDeletions ?? pagePendingFileDeletions(),
    now: given.now ?? (() => Date.now()),
  }
}

let instance: PhotosStore | null = null
export const usePhotos = (): PhotosStore => (instance ??= createPhotosStore())

// Sign-out forgets the account's addresses and requests too, not only the list.
joinAccount({ name: 'photos', reset: { order: 90, store: () => ({ reset: () => usePhotos().forgetAccount() }) } })
