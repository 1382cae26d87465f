// The import queue: one import at a time, from the files dropped or picked
// to their upload — copy into the library (`prepare_images`), register with
// the web service, write the variants, hand videos to the video queue and
// upload the photos to every destination (`start_s3_sync`, batch `import`).
// Desktop window only.
import { computed, shallowRef } from 'vue'
import { useDestinations, type S3Config } from '../cloud/useDestinations'
import { api, type Api } from '../shell/api'
import { host, type Host } from '../shell/host'
import { useAuth } from '../shell/useAuth'
import { useSessions } from '../shell/useSessions'
import { useStorage } from '../shell/useStorage'
import { useVideoJobs, type EnqueueEntry } from './useVideoJobs'
import { joinAccount } from '../shell/account'

export const IMAGE_EXTENSIONS: readonly string[] = Object.freeze(['jpg', 'jpeg', 'png', 'tif', 'tiff', 'webp', 'heic', 'heif'])
export const VIDEO_EXTENSIONS: readonly string[] = Object.freeze(['mp4', 'mov', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', 'mpg', 'mpeg', 'webm'])
export const MEDIA_EXTENSIONS: readonly string[] = Object.freeze([...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS])

export const NEW_SESSION_NAME = 'Nouvelle séance'
export const PICK_FILTER_NAME = 'Photos et vidéos'
export const REGISTER_FAILED = 'Enregistrement de l’import impossible'
export const IMPORT_FAILED = 'Erreur lors de l’import'
export const NO_VALID_IMAGE = 'Aucune image valide à importer'
export const NO_DESTINATION = 'Aucune destination cloud configurée — cet import n’est pas sauvegardé.'
export const NO_ACCOUNT = 'Compte non chargé — la sauvegarde cloud n’a pas démarré.'

const extOf = (path: string): string | null => {
  const dot = path.lastIndexOf('.')
  return dot < 0 ? null : path.slice(dot + 1).toLowerCase()
}

/** The paths whose extension (after the last ".", any case) the import takes. */
export function filterMedia(paths: readonly string[]): string[] {
  return paths.filter((p) => {
    const ext = extOf(p)
    return ext !== null && MEDIA_EXTENSIONS.includes(ext)
  })
}

/** The name of the folder holding the file, else "Nouvelle séance". */
export function folderNameOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((s) => s !== '')
  return parts.length >= 2 ? parts[parts.length - 2] : NEW_SESSION_NAME
}

export const notImportedWarning = (failed: { path: string }[]) => {
  const names = failed.slice(0, 3).map((f) => f.path.slice(f.path.lastIndexOf('/') + 1))
  return `${failed.length} fichier(s) non importé(s) (${names.join(', ')}${failed.length > 3 ? '…' : ''})`
}
export const noThumbWarning = (n: number) => `${n} fichier(s) sans miniature (regénérez les aperçus depuis la séance)`
export const unreadableError = (n: number, first: string) => `Aucun fichier importé — ${n} fichier(s) illisible(s) (${first})`
export const syncFailedWarning = (n: number) =>
  `${n} envoi(s) cloud en échec — vos fichiers restent sur cet ordinateur. Ouvrez « Stockage & sauvegarde » puis « Réparer » pour relancer.`
export const destFailedText = (n: number) => `${n} fichier(s) non sauvegardé(s)`

export type ImportPhase = 'idle' | 'preparing' | 'registering' | 'processing' | 'syncing' | 'done' | 'error'

export interface DestProgress {
  destId: string
  bucket: string
  total: number
  done: number
  complete: boolean
  error: string | null
}

interface ImportResult {
  uuid: string
  originalFilename: string
  format: string
  width: number
  height: number
  fileSizeBytes: number
  exif: unknown
  mediaType: string
  durationMs: number | null
  videoRenditions: unknown
  videoCodec?: unknown
}
interface PrepareOutcome {
  prepared: ImportResult[]
  failed: { path: string; error: string }[]
}

export interface ImportDeps {
  host: Host
  api: Api
  cacheDir(): Promise<string>
  createSession(body: { name: string; type: string }): Promise<string>
  fetchSessions(): Promise<void>
  watermark(): unknown
  resolveConfigs(): Promise<S3Config[]>
  accountPrefix(): Promise<string | null>
  enqueueVideos(entries: EnqueueEntry[]): Promise<void>
}

export function createImportStore(deps: ImportDeps) {
  const h = deps.host
  const phase = shallowRef<ImportPhase>('idle')
  const total = shallowRef(0)
  // Items the library received (prepared without failure): what the done
  // label counts, rather than the files dropped.
  const imported = shallowRef(0)
  const prepared = shallowRef(0)
  const processed = shallowRef(0)
  const destSync = shallowRef<Map<string, DestProgress>>(new Map())
  const errorMessage = shallowRef<string | null>(null)
  const warningMessage = shallowRef<string | null>(null)
  const activeSessionId = shallowRef<string | null>(null)
  const sessionsWithSyncFailures = shallowRef<Set<string>>(new Set())
  const busy = computed(() => !['idle', 'done', 'error'].includes(phase.value))
  const syncDestinations = computed(() => [...destSync.value.values()])

  const setDest = (key: string, patch: Partial<DestProgress> | ((d: DestProgress | undefined) => DestProgress | null)) => {
    const cur = destSync.value.get(key)
    const next = typeof patch === 'function' ? patch(cur) : cur ? { ...cur, ...patch } : null
    if (!next) return
    const map = new Map(destSync.value)
    map.set(key, next)
    destSync.value = map
  }

  type Payload = Record<string, unknown>
  const keyOf = (p: Payload) => String(p.destId ?? p.bucket ?? '')
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0)
  const uploadEvent = (fn: (p: Payload) => void) => (raw: unknown) => {
    const p = (raw ?? {}) as Payload
    if (p.batch === 'video') return
    fn(p)
  }

  let listening: Promise<void> | null = null
  function listenOnce(): Promise<void> {
    return (listening ??= (async () => {
      h.listen('image-prepared', () => void prepared.value++)
      h.listen('image-processed', () => void processed.value++)
      h.listen('s3-dest-sync-start', uploadEvent((p) => {
        setDest(keyOf(p), () => ({ destId: keyOf(p), bucket: String(p.bucket ?? ''), total: count(p.total), done: 0, complete: false, error: null }))
      }))
      h.listen('s3-sync-progress', uploadEvent((p) => setDest(keyOf(p), (d) => (d ? { ...d, done: d.done + 1 } : null))))
      h.listen('s3-dest-sync-complete', uploadEvent((p) => {
        const failed = count(p.failed)
        setDest(keyOf(p), (d) => (d ? { ...d, complete: true, ...(failed > 0 ? { error: destFailedText(failed) } : {}) } : null))
      }))
      h.listen('s3-dest-sync-error', uploadEvent((p) => {
        const error = String(p.error ?? '')
        setDest(keyOf(p), (d) => (d ? { ...d, error } : { destId: keyOf(p), bucket: String(p.bucket ?? ''), total: 0, done: 0, complete: true, error }))
      }))
      h.listen('s3-sync-complete', uploadEvent((p) => {
        const failed = count(p.failed)
        if (failed > 0) {
          if (activeSessionId.value) sessionsWithSyncFailures.value = new Set([...sessionsWithSyncFailures.value, activeSessionId.value])
          addWarning(syncFailedWarning(failed))
        }
        phase.value = 'done'
        void deps.fetchSessions().catch((e) => console.error('fetchSessions error:', e))
      }))
    })())
  }

  // A later warning joins the earlier ones: none hides another.
  function addWarning(text: string): void {
    warningMessage.value = [warningMessage.value, text].filter((s) => s).join(' · ')
  }

  function reset(): void {
    phase.value = 'idle'
    total.value = 0
    imported.value = 0
    prepared.value = 0
    processed.value = 0
    destSync.value = new Map()
    errorMessage.value = null
    warningMessage.value = null
    activeSessionId.value = null
  }

  class Stop extends Error {}

  async function importFiles(sessionId: string, paths: string[]): Promise<void> {
    if (!h.isDesktop || paths.length === 0 || busy.value) return
    reset()
    phase.value = 'preparing'
    activeSessionId.value = sessionId
    total.value = paths.length
    try {
      await listenOnce()
      const destDir = await deps.cacheDir()
      const outcome = await h.invoke<PrepareOutcome>('prepare_images', { filePaths: paths, destDir })
      const items = outcome?.prepared ?? []
      const failed = outcome?.failed ?? []
      if (items.length === 0) throw new Stop(failed.length > 0 ? unreadableError(failed.length, failed[0].error) : NO_VALID_IMAGE)
      imported.value = items.length

      phase.value = 'registering'
      const photos = items.map((r) => ({
        id: r.uuid, originalFilename: r.originalFilename, format: r.format, width: r.width, height: r.height,
        fileSizeBytes: r.fileSizeBytes, exif: r.exif, mediaType: r.mediaType, durationMs: r.durationMs,
        videoRenditions: r.videoRenditions,
      }))
      const res = await deps.api.apiFetch('/api/photos/register', { method: 'POST', body: JSON.stringify({ sessionId, photos }) })
      if (!res.ok) throw new Stop(REGISTER_FAILED)
      await deps.fetchSessions()

      phase.value = 'processing'
      const uuids = items.map((r) => r.uuid)
      const noThumb = await h.invoke<string[]>('generate_variants', { uuids, destDir, watermark: deps.watermark() ?? null })

      if (failed.length > 0) addWarning(notImportedWarning(failed))
      if (Array.isArray(noThumb) && noThumb.length > 0) addWarning(noThumbWarning(noThumb.length))

      const videos = items.filter((r) => r.mediaType === 'video')
      const photoIds = items.filter((r) => r.mediaType !== 'video').map((r) => r.uuid)
      if (videos.length > 0) await deps.enqueueVideos(videos.map((v) => ({ id: v.uuid, version: 1, sessionId })))

      const s3Configs = await deps.resolveConfigs()
      if (s3Configs.length === 0) {
        addWarning(NO_DESTINATION)
        phase.value = 'done'
        return
      }
      if (photoIds.length === 0) {
        phase.value = 'done'
        return
      }
      // Objects go under the user's id: wait for the user record rather than
      // upload under unprefixed keys; without a user nothing is started.
      const accountPrefix = await deps.accountPrefix()
      if (accountPrefix === null) throw new Stop(NO_ACCOUNT)
      phase.value = 'syncing'
      await h.invoke('start_s3_sync', { uuids: photoIds, destDir, s3Configs, accountPrefix, version: 1, batch: 'import' })
    } catch (e) {
      phase.value = 'error'
      errorMessage.value = e instanceof Error ? e.message || IMPORT_FAILED : IMPORT_FAILED
    }
  }

  async function importToNewSession(paths: string[]): Promise<void> {
    const kept = filterMedia(paths)
    if (kept.length === 0 || busy.value) return
    const id = await deps.createSession({ name: folderNameOf(kept[0]), type: 'autre' })
    await importFiles(id, kept)
  }

  async function pickAndImport(sessionId: string): Promise<void> {
    if (!h.isDesktop) return
    const picked = await h.service<string | string[] | null>('dialog.open', {
      multiple: true, filters: [{ name: PICK_FILTER_NAME, extensions: [...MEDIA_EXTENSIONS] }],
    })
    const paths = typeof picked === 'string' ? [picked] : Array.isArray(picked) ? picked.filter((p) => typeof p === 'string') : []
    if (paths.length > 0) await importFiles(sessionId, paths)
  }

  return {
    phase, total, imported, prepared, processed, destSync, errorMessage, warningMessage, activeSessionId,
    sessionsWithSyncFailures, busy, syncDestinations, isDesktop: h.isDesktop,
    importFiles, importToNewSession, pickAndImport, reset,
  }
}

export type ImportStore = ReturnType<typeof createImportStore>
let instance: ImportStore | null = null
export const useImport = (): ImportStore =>
  (instance ??= createImportStore({
    host: host(),
    api: api(),
    cacheDir: () => useStorage().cacheDir(),
    createSession: (body) => useSessions().createSession({ shootDate: null, location: null, clientId: null, ...body }),
    fetchSessions: () => useSessions().fetchSessions(),
    watermark: () => useAuth().user.value?.watermark_config ?? null,
    resolveConfigs: () => useDestinations().resolveConfigs(),
    accountPrefix: () => useDestinations().readyAccountPrefix(),
    enqueueVideos: (entries) => useVideoJobs().enqueue(entries),
  }))

joinAccount({ name: 'import', reset: { order: 130, store: useImport } })
