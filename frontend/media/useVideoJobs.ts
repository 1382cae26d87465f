// Video jobs: follows each video from the encoding queue to the end of its
// upload to every destination, shows its state in French, queues again the
// local videos that lack renditions, saves a changed rendition list on the
// web service, and changes a video's poster. Desktop window only.
import { shallowRef } from 'vue'
import { NO_ACCOUNT, useDestinations } from '../cloud/useDestinations'
import { api, seg, type ApiFetch } from '../shell/api'
import { host, type Host } from '../shell/host'
import type { Photo, WatermarkConfig } from '../shell/records'
import { useAuth } from '../shell/useAuth'
import { useStorage } from '../shell/useStorage'
import { joinAccount } from '../shell/account'

export const VIDEO_LADDER: readonly number[] = Object.freeze([360, 1080, 2160])
export const LADDER_FACTOR = 1.2

export const UPLOAD_FAILED = 'Envoi cloud en échec'
export const POSTER_NOT_IN_CLOUD =
  'Vignette changée sur cet ordinateur, mais pas encore dans le cloud — relancez « Réparer » depuis la sauvegarde.'
const POSTER_FILES = ['thumb.jpg', 'preview.jpg', 'web.jpg'] as const

/** The fields of a media record these helpers read. */
export type VideoRecord = Partial<Pick<Photo, 'id' | 'version' | 'session_id' | 'width' | 'height' | 'media_type'>> & {
  video_renditions?: string | null
}

/** A destination's upload configuration, as the cloud commands take it. */
export interface S3Config {
  destId: string
  endpoint: string
  bucket: string
  region: string
  accessKeyId: string
  secretAccessKey: string
  [key: string]: unknown
}

/** What `local_variants` answers for one item. */
export interface LocalVariants {
  thumb: boolean
  preview: boolean
  web: boolean
  videos: number[]
  videoOriginal: string | null
}

export type JobStage = 'queued' | 'encoding' | 'uploading'

export interface VideoJob {
  stage: JobStage
  percent: number
  height?: number
  sessionId: string
}

export interface EnqueueEntry {
  id: string
  version: number
  sessionId: string
  renditions?: number[]
}

export type PosterSource = { atMs: number; url?: string | null } | { imagePath: string }

// ---------------------------------------------------------------- helpers

export function formatDuration(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms) || ms <= 0) return '0:00'
  const t = Math.round(ms / 1000)
  const h = Math.floor(t / 3600)
  const m = Math.floor((t % 3600) / 60)
  const s = String(t % 60).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`
}

export const isVideo = (r: VideoRecord | null | undefined): boolean => r?.media_type === 'video'

export function recordedRenditions(r: VideoRecord): number[] {
  const text = r.video_renditions
  if (typeof text !== 'string' || text === '') return []
  return text
    .split(',')
    .map((p) => parseInt(p, 10))
    .filter((n) => Number.isFinite(n) && n > 0)
    .sort((a, b) => a - b)
}

export function expectedRenditions(r: VideoRecord): number[] | null {
  const w = Number(r.width ?? 0)
  const h = Number(r.height ?? 0)
  if (!(w > 0) || !(h > 0)) return null
  const s = Math.min(w, h)
  const even = Math.max(2, Math.floor(s / 2) * 2)
  const kept = VIDEO_LADDER.filter((rung) => rung <= s)
  const someAbove = kept.length < VIDEO_LADDER.length
  if (kept.length === 0 || (someAbove && even >= kept[kept.length - 1] * LADDER_FACTOR)) kept.push(even)
  return kept
}

export function preferredRendition(heights: readonly number[]): number | null {
  if (heights.length === 0) return null
  return heights.includes(1080) ? 1080 : Math.max(...heights)
}

/** Object key of one file of an item (the account prefix left out when empty). */
export function itemKey(accountPrefix: string, id: string, version: number, name: string): string {
  const parts = [id, `v${version}`, name]
  return (accountPrefix ? [accountPrefix, ...parts] : parts).join('/')
}

const errText = (e: unknown): string => (e instanceof Error ? e.message : String(e))
const sameList = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((v, i) => v === b[i])

// ---------------------------------------------------------------- store

export interface VideoJobsDeps {
  host: Pick<Host, 'isDesktop' | 'invoke' | 'listen'>
  apiFetch: ApiFetch
  /** The library folder. */
  cacheDir: () => Promise<string>
  /** The destinations' upload configurations, lowest priority number first. */
  resolveConfigs: () => Promise<S3Config[]>
  /** The signed-in account's prefix; null (or empty) while no account is known: nothing is sent then. */
  accountPrefix: () => string | null | Promise<string | null>
}

type Payload = Record<string, unknown>
const obj = (p: unknown): Payload => (p && typeof p === 'object' ? (p as Payload) : {})
const str = (v: unknown): string | null => (typeof v === 'string' ? v : null)

export function createVideoJobsStore(deps: VideoJobsDeps) {
  const h = deps.host
  const jobs = shallowRef<ReadonlyMap<string, VideoJob>>(new Map())
  const failures = shallowRef<ReadonlyMap<string, string>>(new Map())
  const posterVersion = shallowRef<ReadonlyMap<string, number>>(new Map())

  const versionOf = new Map<string, number>()
  const recordedAtQueueing = new Map<string, number[]>()
  const encodedRenditions = new Map<string, number[]>()
  // Per uploading video, the destinations whose report is still awaited.
  const pendingDestinations = new Map<string, Set<string>>()
  // Raised by `reset`, so answers begun for the previous account are dropped.
  let generation = 0
  let unlisten: (() => void)[] | null = null

  // The maps are replaced, never changed in place, so watchers see each change.
  function patch<V>(ref: { value: ReadonlyMap<string, V> }, fn: (m: Map<string, V>) => void): void {
    const next = new Map(ref.value)
    fn(next)
    ref.value = next
  }
  const setJob = (id: string, job: VideoJob) => patch(jobs, (m) => void m.set(id, job))
  const dropJob = (id: string) => {
    if (jobs.value.has(id)) patch(jobs, (m) => void m.delete(id))
  }
  const setFailure = (id: string, text: string) => patch(failures, (m) => void m.set(id, text))

  function failVideo(id: string, text: string): void {
    setFailure(id, text)
    dropJob(id)
    pendingDestinations.delete(id)
  }

  async function saveRenditions(id: string): Promise<void> {
    const encoded = encodedRenditions.get(id)
    const recorded = recordedAtQueueing.get(id)
    encodedRenditions.delete(id)
    recordedAtQueueing.delete(id)
    if (!encoded || !recorded || sameList(encoded, recorded)) return
    try {
      const res = await deps.apiFetch(`/api/photos/${seg(id)}`, {
        method: 'PUT',
        body: JSON.stringify({ videoRenditions: encoded }),
      })
      if (!res.ok) console.warn(`[video] renditions of ${id} not saved (${res.status})`)
    } catch (e) {
      console.warn(`[video] renditions of ${id} not saved (${errText(e)})`)
    }
  }

  /** One destination is done with the video (reported, or its client failed). */
  function destinationDone(id: string, destId: string | null): void {
    const pending = pendingDestinations.get(id)
    if (pending) {
      // A destination already counted (a report after its set-up error) changes nothing.
      if (destId !== null && !pending.delete(destId)) return
      if (destId === null) pending.delete(pending.values().next().value as string)
      if (pending.size > 0) return
    } else if (!jobs.value.has(id)) {
      return
    }
    pendingDestinations.delete(id)
    dropJob(id)
    if (!failures.value.has(id)) void saveRenditions(id)
  }

  /** The account prefix, never empty: an empty one would name the whole bucket. */
  async function accountPrefix(): Promise<string> {
    const p = await deps.accountPrefix()
    if (!p) throw new Error(NO_ACCOUNT)
    return p
  }

  async function startUpload(id: string): Promise<void> {
    const gen = generation
    const stillOurs = () => gen === generation && jobs.value.has(id)
    try {
      const configs = await deps.resolveConfigs()
      if (!stillOurs()) return
      if (configs.length === 0) {
        dropJob(id)
        encodedRenditions.delete(id)
        recordedAtQueueing.delete(id)
        return
      }
      const job = jobs.value.get(id)!
      setJob(id, { stage: 'uploading', percent: 0, sessionId: job.sessionId })
      pendingDestinations.set(id, new Set(configs.map((c) => String(c.destId))))
      const [destDir, prefix] = await Promise.all([deps.cacheDir(), accountPrefix()])
      if (!stillOurs()) return
      await h.invoke('start_s3_sync', {
        uuids: [id],
        destDir,
        s3Configs: configs,
        accountPrefix: prefix,
        version: versionOf.get(id) ?? 1,
        batch: 'video',
      })
    } catch (e) {
      if (stillOurs()) failVideo(id, errText(e))
    }
  }

  const handlers: Record<string, (p: Payload) => void> = {
    'video-encode-progress': (p) => {
      const id = str(p.uuid)
      const job = id === null ? undefined : jobs.value.get(id)
      if (!id || !job) return
      setJob(id, { stage: 'encoding', percent: Number(p.percent) || 0, height: Number(p.height) || undefined, sessionId: job.sessionId })
    },
    'video-encoded': (p) => {
      const id = str(p.uuid)
      if (!id) return
      if (Array.isArray(p.renditions)) encodedRenditions.set(id, p.renditions.map(Number).sort((a, b) => a - b))
      if (jobs.value.has(id)) void startUpload(id)
    },
    'video-encode-error': (p) => {
      const id = str(p.uuid)
      if (id) failVideo(id, `Encodage impossible : ${str(p.error) ?? ''}`)
    },
    's3-upload-bytes': (p) => {
      const id = str(p.uuid)
      const job = id === null ? undefined : jobs.value.get(id)
      const total = Number(p.total)
      if (!id || !job || job.stage !== 'uploading' || !(total > 0)) return
      setJob(id, { ...job, percent: Math.floor((Number(p.sent) / total) * 100) })
    },
    's3-sync-progress': (p) => {
      const id = str(p.uuid)
      if (p.batch !== 'video' || !id) return
      if (p.ok === false) setFailure(id, str(p.error) ?? UPLOAD_FAILED)
      destinationDone(id, str(p.destId))
    },
    // A destination whose client could not be set up reports no item: every
    // video still waiting for it takes the error and stops waiting for it.
    's3-dest-sync-error': (p) => {
      const destId = str(p.destId)
      if (p.batch !== 'video' || destId === null) return
      for (const [id, pending] of [...pendingDestinations]) {
        if (jobs.value.get(id)?.stage !== 'uploading' || !pending.has(destId)) continue
        setFailure(id, str(p.error) ?? UPLOAD_FAILED)
        destinationDone(id, destId)
      }
    },
  }

  function ensureListeners(): void {
    if (!h.isDesktop || unlisten) return
    unlisten = Object.entries(handlers).map(([event, fn]) => h.listen(event, (p) => fn(obj(p))))
  }

  async function enqueue(entries: readonly EnqueueEntry[]): Promise<void> {
    if (!h.isDesktop) return
    const seen = new Set<string>()
    const kept = entries.filter((e) => !jobs.value.has(e.id) && !seen.has(e.id) && seen.add(e.id))
    if (kept.length === 0) return
    ensureListeners()
    const gen = generation
    const nextJobs = new Map(jobs.value)
    const nextFailures = new Map(failures.value)
    for (const e of kept) {
      versionOf.set(e.id, e.version)
      if (e.renditions) recordedAtQueueing.set(e.id, [...e.renditions])
      nextJobs.set(e.id, { stage: 'queued', percent: 0, sessionId: e.sessionId })
      nextFailures.delete(e.id)
    }
    jobs.value = nextJobs
    failures.value = nextFailures
    const ids = kept.map((e) => e.id)
    try {
      await h.invoke('encode_videos', { uuids: ids, destDir: await deps.cacheDir() })
    } catch (e) {
      if (gen !== generation) return
      const text = errText(e)
      for (const id of ids) failVideo(id, text)
    }
  }

  async function resume(records: readonly VideoRecord[], local: Readonly<Record<string, LocalVariants | undefined>>): Promise<void> {
    if (!h.isDesktop) return
    const entries: EnqueueEntry[] = []
    for (const r of records) {
      const id = r.id
      if (!id || !isVideo(r) || jobs.value.has(id) || failures.value.has(id)) continue
      const lv = local[id]
      if (!lv?.videoOriginal) continue
      const present = new Set(lv.videos ?? [])
      const recorded = recordedRenditions(r)
      const expected = expectedRenditions(r) ?? []
      const lacking =
        recorded.some((hgt) => !present.has(hgt)) || expected.some((hgt) => !present.has(hgt) || !recorded.includes(hgt))
      if (lacking) entries.push({ id, version: r.version ?? 1, sessionId: r.session_id ?? '', renditions: recorded })
    }
    if (entries.length > 0) await enqueue(entries)
  }

  async function setPoster(record: VideoRecord, source: PosterSource, watermark: WatermarkConfig | null): Promise<void> {
    if (!h.isDesktop || !record.id) return
    const id = record.id
    const destDir = await deps.cacheDir()
    const frame = 'atMs' in source
    try {
      await h.invoke('set_video_poster', {
        uuid: id,
        destDir,
        atMs: frame ? Math.max(0, Math.round(Number(source.atMs) || 0)) : null,
        url: frame ? (source.url ?? null) : null,
        imagePath: frame ? null : source.imagePath,
        watermark: watermark ?? null,
      })
    } catch (e) {
      throw new Error(errText(e))
    }
    patch(posterVersion, (m) => void m.set(id, (m.get(id) ?? 0) + 1))
    let missing = 0
    try {
      const configs = await deps.resolveConfigs()
      const prefix = configs.length > 0 ? await accountPrefix() : ''
      const keys = POSTER_FILES.map((f) => itemKey(prefix, id, record.version ?? 1, f))
      for (const s3Config of configs) {
        const uploaded = await h.invoke<number>('repair_s3_sync', { missingFiles: keys, destDir, s3Config, accountPrefix: prefix })
        missing += POSTER_FILES.length - Number(uploaded ?? 0)
      }
    } catch (e) {
      throw new Error(errText(e))
    }
    if (missing > 0) throw new Error(POSTER_NOT_IN_CLOUD)
  }

  const jobOf = (id: string): VideoJob | null => jobs.value.get(id) ?? null

  function statusLabel(id: string): string | null {
    const job = jobs.value.get(id)
    if (job) {
      if (job.stage === 'queued') return 'En attente d’encodage'
      if (job.stage === 'encoding') return `Encodage ${job.height ?? ''}p · ${job.percent} %`
      return job.percent > 0 ? `Envoi · ${job.percent} %` : 'Envoi…'
    }
    return failures.value.has(id) ? 'Échec — voir l’inspecteur' : null
  }

  const sessionBusy = (sessionId: string): boolean => [...jobs.value.values()].some((j) => j.sessionId === sessionId)

  /** Forgets everything of the signed-out account; the listeners stay. */
  function reset(): void {
    generation++
    jobs.value = new Map()
    failures.value = new Map()
    posterVersion.value = new Map()
    versionOf.clear()
    recordedAtQueueing.clear()
    encodedRenditions.clear()
    pendingDestinations.clear()
  }

  return {
    jobs, failures, posterVersion, isDesktop: h.isDesktop,
    enqueue, resume, setPoster, ensureListeners, jobOf, statusLabel, sessionBusy, reset,
    isVideo, formatDuration, recordedRenditions, expectedRenditions, preferredRendition,
  }
}

export type VideoJobsStore = ReturnType<typeof createVideoJobsStore>

// The destinations store is reached on first use only, so building this
// store never builds that one; a store without the two operations counts as
// an account without destinations.
type CloudSide = { resolveConfigs?: () => Promise<S3Config[]>; readyAccountPrefix?: () => Promise<string | null> }
async function destinations(): Promise<CloudSide> {
  return useDestinations() as unknown as CloudSide
}

export function defaultVideoJobsDeps(): VideoJobsDeps {
  return {
    host: host(),
    apiFetch: (path, init) => api().apiFetch(path, init),
    cacheDir: () => useStorage().cacheDir(),
    resolveConfigs: async () => {
      const d = await destinations()
      return d.resolveConfigs ? d.resolveConfigs() : []
    },
    accountPrefix: async () => {
      const d = await destinations()
      if (d.readyAccountPrefix) return d.readyAccountPrefix()
      // Same rule as the destinations store: the signed-in user's id, or none.
      const id = useAuth().user.value?.id
      return id == null ? null : String(id)
    },
  }
}

let instance: VideoJobsStore | null = null
export const useVideoJobs = (): VideoJobsStore => (instance ??= createVideoJobsStore(defaultVideoJobsDeps()))

joinAccount({ name: 'videoJobs', reset: { order: 140, store: useVideoJobs } })
