// The open session's media: its live items and its trash, the order they
// show in, each item's display addresses (`photoSources.ts`), the selection
// and the loupe and viewer items (`photoSelection.ts`), the trash and its
// emptying (`photoTrash.ts`), titles, moves and backup marks.
// One instance for the page's life, shared by every view of the library.
import { computed, shallowRef, type Ref } from 'vue'
import { fetchSessionItems, fetchSessionTrash, SESSION_ITEMS_MISSING, versionOf } from '../../cloud/mediaRecords'
import { useDestinations, type S3Config } from '../../cloud/useDestinations'
import { useImport } from '../../media/useImport'
import { isVideo, useVideoJobs, type LocalVariants } from '../../media/useVideoJobs'
import { joinAccount } from '../../shell/account'
import { api, readError, seg, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { MediaType, Photo } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { useSessions } from '../../shell/useSessions'
import { useStorage } from '../../shell/useStorage'
import { pagePendingFileDeletions, type PendingFileDeletions } from './pendingFileDeletions'
import { createPhotoSelection } from './photoSelection'
import { forgetNameRanks, rankNames, sortPhotos, type PhotoSort } from './photoSort'
import { createPhotoSources } from './photoSources'
import { createPhotoTrash } from './photoTrash'

export type { Photo, PhotoUrls } from '../../shell/records'
export { type GridMode, type ViewMode } from './photoSelection'
export { PHOTO_SORT_LABELS, sortPhotos, type PhotoSort } from './photoSort'
export { pickVideoUrl, URLS_FRESH_MS, type PhotoSources } from './photoSources'
export { EMPTY_TRASH_FAILED, FILES_NOT_DELETED, RESTORE_FAILED, TRASH_FAILED } from './photoTrash'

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

export const TITLE_FAILED = 'Le titre n’a pas pu être enregistré'
export const MOVE_FAILED = 'Déplacement impossible'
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

/** Runs `fn` once the page is idle (within 3 s), or a second on where the engine has no idle callbacks. */
const whenIdle = (fn: () => void): void =>
  void (typeof requestIdleCallback === 'function' ? requestIdleCallback(fn, { timeout: 3000 }) : setTimeout(fn, 1000))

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

export function createPhotosStore(given: Partial<PhotosDeps> = {}) {
  const deps = withDefaults(given)
  const isDesktop = deps.host.isDesktop

  const photos = shallowRef<Photo[]>([])
  const trashed = shallowRef<Photo[]>([])
  const loading = shallowRef(false)
  const density = shallowRef(150)
  const photoSort = shallowRef<PhotoSort>('import')
  const showTrash = shallowRef(false)
  const loadedSessionId = shallowRef<string | null>(null)
  // Raised by `reset`, so nothing begun before it writes afterwards.
  let epoch = 0

  const displayList = computed(() => sortPhotos(showTrash.value ? trashed.value : photos.value, photoSort.value))

  const currentToken = () => deps.token() || null

  /** Still the session, sign-in and epoch the work started for. */
  function stillFor(sessionId: string, token: string | null, at: number): boolean {
    return loadedSessionId.value === sessionId && currentToken() === token && epoch === at
  }

  async function readList(sessionId: string, trashedList: boolean): Promise<Photo[]> {
    const rows = await (trashedList ? fetchSessionTrash : fetchSessionItems)(deps.api, sessionId)
    return rows.map((r) => normalizePhoto(r))
  }

  const view = createPhotoSelection(displayList)
  const addresses = createPhotoSources({ ...deps, token: currentToken, epoch: () => epoch })
  const trash = createPhotoTrash(
    { ...deps, token: currentToken, epoch: () => epoch, displayList, readList, applyTrash, loadTrash, reload }, view,
  )

  async function load(sessionId: string): Promise<void> {
    // Another session's items must not stay shown (and actionable) under
    // the new session's header while its list loads.
    if (loadedSessionId.value !== sessionId) {
      photos.value = []
      // A trash request names items of the session it was made in: never
      // confirmed under another session's header.
      trash.trashRequest.value = null
    }
    const token = currentToken()
    const at = epoch
    loading.value = true
    loadedSessionId.value = sessionId
    view.clearSelection()
    showTrash.value = false
    try {
      const list = await readList(sessionId, false)
      if (!stillFor(sessionId, token, at)) return
      photos.value = list
      whenIdle(() => rankNames(list))
      await addresses.resolveSources(sessionId, list, false)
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
    if (list.length > 0) await addresses.resolveSources(sessionId, list, true)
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
    await addresses.resolveSources(sessionId, list, false)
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
      addresses.dropCached(sessionId, trashedFlag)
      await addresses.resolveSources(sessionId, items, trashedFlag)
    }
  }

  function reset(): void {
    epoch++
    photos.value = []
    trashed.value = []
    trash.trashRequest.value = null
    addresses.clearShown()
    view.reset()
    loadedSessionId.value = null
    showTrash.value = false
    loading.value = false
  }

  /** Sign-out: `reset`, and nothing of the account kept (addresses, trash request). */
  function forgetAccount(): void {
    reset()
    addresses.forgetCached()
    trash.trashRequest.value = null
    forgetNameRanks()
  }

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
    view.clearSelection()
    return moved
  }

  const { selectedIds, selectedPhotos, focusId, focusPhoto, loupeId, loupePhoto, viewMode, gridMode } = view
  const { trashRequest, pendingFiles } = trash
  const { srcFor, isCached } = addresses
  const { onCellClick, selectOne, selectAll, clearSelection, openFocus, closeFocus, stepFocus, setLoupe, stepLoupe, enterLoupe, enterGrid } = view
  const { trashPhotos, restorePhotos, requestTrash, confirmTrash, cancelTrash, emptyTrash } = trash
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
