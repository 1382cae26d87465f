// The backup centre's store: the matrix session × destination from one
// backup analysis over all the account's media, and the filling of a
// destination's gaps session by session from the best source.
import { computed, shallowRef, type Ref } from 'vue'
import { api, type Api } from '../shell/api'
import { host, type Host } from '../shell/host'
import { failureText } from '../shell/saving'
import { useSessions } from '../shell/useSessions'
import { useStorage } from '../shell/useStorage'
import { fetchAllItems, groupBySession } from './mediaRecords'
import {
  byPriority, NO_ACCOUNT, toS3Config, useDestinations, type Destination, type DestinationCredentials, type DestinationSeen, type S3Config,
} from './useDestinations'
import type { BackupAnalysis } from './useStorageActions'
import { joinAccount } from '../shell/account'

export type CellState = 'synced' | 'partial' | 'missing' | 'error' | 'syncing'

export interface Cell {
  state: CellState
  validated: number
  total: number
  missingKeys: string[]
  done: number
  fileTotal: number
  error: string | null
}

export interface BucketInfo {
  bytes: number
  objects: number
  reachable: boolean
  error: string | null
}

export interface ResolvedDestination {
  id: string
  name: string
  bucket: string
  managed: boolean
  priority: number
  config: S3Config
  /** The destination's revision when it was resolved (see `useDestinations`). */
  revision: number
}

export type Matrix = Record<string, Record<string, Cell>>

export const ANALYZE_DESKTOP_ONLY = 'Analyse disponible uniquement dans l’app desktop'
export const ANALYZE_FAILED = 'Erreur d’analyse'
export const BACKUP_FAILED = 'Erreur de sauvegarde'
export const filesFailed = (n: number) => `${n} fichier(s) en échec`

export function stateOf(c: Pick<Cell, 'error' | 'validated' | 'total'>): CellState {
  if (c.error !== null && c.error !== undefined && c.error !== '') return 'error'
  if (c.total === 0 || c.validated >= c.total) return 'synced'
  return c.validated === 0 ? 'missing' : 'partial'
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

/** The media id of an object key: [prefix/]id/v{n}/file. */
export const itemOfKey = (key: string): string | null => {
  const parts = String(key).split('/')
  return parts.length >= 3 ? parts[parts.length - 3] : null
}
const errorText = (v: unknown): string | null => (v === null || v === undefined || v === '' ? null : String(v))

export interface BackupsDeps {
  api: Api
  host: Host
  destinations: {
    destinations: Readonly<Ref<Destination[]>>
    fetchCredentials(id: string): Promise<DestinationCredentials>
    readyAccountPrefix(): Promise<string | null>
    revision(id: string): number
    /** What an analysis saw of a destination: its reachability and which items it holds whole. */
    observe(id: string, revision: number, seen: DestinationSeen): void
  }
  sessions: {
    sessions: Readonly<Ref<{ id: string }[]>>
    fetchSessions(): Promise<void>
  }
  cacheDir(): Promise<string>
}

export function createBackupsStore(deps: BackupsDeps) {
  const { host: h, destinations: d, sessions: s } = deps
  const isDesktop = h.isDesktop
  const matrix = shallowRef<Matrix>({})
  const bucketInfo = shallowRef<Record<string, BucketInfo>>({})
  const analyzing = shallowRef(false)
  const running = shallowRef(false)
  const cancelled = shallowRef(false)
  const activeSessionId = shallowRef<string | null>(null)
  const targetDestIds = shallowRef<string[]>([])
  const errorMessage = shallowRef<string | null>(null)
  const analyzedAt = shallowRef<number | null>(null)
  // The destinations of the last resolution, for events that name a bucket.
  let resolved: ResolvedDestination[] = []
  // Bumped at sign-out: work begun for the previous account writes nothing
  // and starts nothing more.
  let generation = 0
  let analysis: Promise<void> | null = null
  let listening = false
  // The errors of the running (or last) filling by cell, which the analysis
  // that ends it keeps showing where it still finds the cell incomplete.
  let fillingErrors = new Map<string, { sessionId: string; destId: string; error: string }>()
  const failedInFilling = (sessionId: string, destId: string, error: string) =>
    fillingErrors.set(`${sessionId}\u0000${destId}`, { sessionId, destId, error })

  const cell = (sessionId: string, destId: string): Cell | null => matrix.value[sessionId]?.[destId] ?? null

  const hasGaps = computed(() =>
    d.destinations.value.some((dest) => s.sessions.value.some((se) => {
      const c = cell(se.id, dest.id)
      return c !== null && c.state !== 'synced'
    })),
  )

  // Everything checked and in place: the last analysis answered (none failed
  // since), covered every listed destination and found no gap. Before any
  // analysis, after a failed one and in a plain browser nothing is claimed.
  const verified = computed(() =>
    analyzedAt.value !== null && errorMessage.value === null && !hasGaps.value &&
    d.destinations.value.every((dest) => bucketInfo.value[dest.id] !== undefined))

  function gapsFor(destId: string): number {
    return s.sessions.value.filter((se) => {
      const c = cell(se.id, destId)
      return c !== null && c.state !== 'synced'
    }).length
  }

  function destIdOf(sessionId: string, payload: { destId?: unknown; bucket?: unknown }): string | null {
    const row = matrix.value[sessionId]
    if (!row) return null
    if (payload.destId !== undefined && payload.destId !== null && payload.destId !== '') {
      const id = String(payload.destId)
      if (row[id]) return id
    }
    if (payload.bucket === undefined || payload.bucket === null) return null
    const byBucket = resolved.find((r) => r.bucket === payload.bucket && row[r.id])
    return byBucket ? byBucket.id : null
  }

  function cellFor(sessionId: string, payload: { destId?: unknown; bucket?: unknown }): Cell | null {
    const id = destIdOf(sessionId, payload)
    return id === null ? null : cell(sessionId, id)
  }

  function patchCell(sessionId: string, destId: string, change: (c: Cell) => Partial<Cell>): void {
    const c = cell(sessionId, destId)
    if (!c) return
    const next = { ...c, ...change(c) }
    matrix.value = { ...matrix.value, [sessionId]: { ...matrix.value[sessionId], [destId]: next } }
  }

  async function resolve(): Promise<ResolvedDestination[]> {
    const out: ResolvedDestination[] = []
    for (const dest of byPriority(d.destinations.value)) {
      const revision = d.revision(dest.id)
      const creds = await d.fetchCredentials(dest.id)
      const config = toS3Config(dest.id, creds)
      out.push({ id: dest.id, name: dest.name, bucket: config.bucket, managed: dest.managed === true, priority: dest.priority, config, revision })
    }
    return out
  }

  async function prefix(): Promise<string> {
    const p = await d.readyAccountPrefix()
    if (p === null) throw new Error(NO_ACCOUNT)
    return p
  }

  // `kept`: what the filling this analysis ends failed with, which stays
  // readable after it (any other analysis starts clean).
  async function runAnalysis(mine: number, kept?: { message: string | null; cells: typeof fillingErrors }): Promise<void> {
    analyzing.value = true
    errorMessage.value = kept?.message ?? null
    try {
      const dests = await resolve()
      const rows = await fetchAllItems(deps.api)
      const accountPrefix = await prefix()
      const sessions = groupBySession(rows)
      const answer = await h.invoke<BackupAnalysis>('analyze_backups', {
        sessions,
        s3Configs: dests.map((x) => x.config),
        accountPrefix,
      })
      if (mine !== generation) return
      report(dests, sessions, answer)
      resolved = dests
      const buckets: Record<string, BucketInfo> = {}
      const list = Array.isArray(answer?.buckets) ? answer.buckets : []
      dests.forEach((dest, i) => {
        const b = list[i]
        if (b) buckets[dest.id] = { bytes: num(b.bytes), objects: num(b.objects), reachable: b.reachable === true, error: errorText(b.error) }
      })
      const next: Matrix = {}
      for (const se of Array.isArray(answer?.sessions) ? answer.sessions : []) {
        const row: Record<string, Cell> = {}
        dests.forEach((dest, i) => {
          const r = se.dests?.[i]
          if (!r) return
          const base = { validated: num(r.validated), total: num(r.total), error: errorText(r.error) }
          row[dest.id] = { ...base, state: stateOf(base), missingKeys: Array.isArray(r.missingKeys) ? [...r.missingKeys] : [], done: 0, fileTotal: 0 }
        })
        next[String(se.sessionId)] = row
      }
      for (const { sessionId, destId, error } of kept?.cells.values() ?? []) {
        const c = next[sessionId]?.[destId]
        if (c && c.state !== 'synced') next[sessionId][destId] = { ...c, error, state: 'error' }
      }
      bucketInfo.value = buckets
      matrix.value = next
      analyzedAt.value = Date.now()
    } catch (e) {
      if (mine === generation) errorMessage.value = kept?.message ?? failureText(e, ANALYZE_FAILED)
    } finally {
      if (mine === generation) analyzing.value = false
    }
  }

  /**
   * Hands what the analysis saw to the destinations store, destination by
   * destination: reachable or not, and on a reachable one which of the
   * items analysed are whole and which lack objects.
   */
  function report(dests: ResolvedDestination[], sessions: { id: string; images: { id: string }[] }[], answer: BackupAnalysis): void {
    const bySession = new Map(sessions.map((se) => [se.id, se.images.map((i) => i.id)]))
    const results = Array.isArray(answer?.sessions) ? answer.sessions : []
    const buckets = Array.isArray(answer?.buckets) ? answer.buckets : []
    dests.forEach((dest, i) => {
      const b = buckets[i]
      if (!b) return
      const covered: string[] = []
      const lacking = new Set<string>()
      for (const se of results) {
        const row = se.dests?.[i]
        const items = bySession.get(String(se.sessionId))
        // A session whose result carries an error says nothing of its items.
        if (!row || !items || errorText(row.error) !== null) continue
        covered.push(...items)
        for (const key of Array.isArray(row.missingKeys) ? row.missingKeys : []) {
          const item = itemOfKey(key)
          if (item !== null) lacking.add(item)
        }
      }
      d.observe(dest.id, dest.revision, {
        connected: b.reachable === true, totalObjects: num(b.objects), totalSizeBytes: num(b.bytes), error: errorText(b.error),
        items: { covered, lacking },
      })
    })
  }

  function analyze(): Promise<void> {
    return analyzeKeeping()
  }

  /**
   * An analysis begun from now on: one already running may have listed the
   * destinations before what the caller has just changed, so a new one
   * follows it.
   */
  async function freshAnalysis(): Promise<void> {
    if (!isDesktop) return analyze()
    if (analysis) await analysis.catch(() => {})
    return analyze()
  }

  async function analyzeKeeping(kept?: Parameters<typeof runAnalysis>[1]): Promise<void> {
    if (!isDesktop) {
      errorMessage.value = ANALYZE_DESKTOP_ONLY
      return
    }
    if (analysis) return analysis
    const mine = generation
    analysis = runAnalysis(mine, kept).finally(() => {
      if (mine === generation) analysis = null
    })
    return analysis
  }

  function listen(): void {
    if (listening) return
    listening = true
    type Payload = { sessionId?: unknown; destId?: unknown; bucket?: unknown; total?: unknown; success?: unknown; failed?: unknown }
    const on = (event: string, apply: (sid: string, did: string, p: Payload) => void) =>
      h.listen(event, (raw) => {
        const p = (raw ?? {}) as Payload
        if (p.sessionId === undefined || p.sessionId === null) return
        const sid = String(p.sessionId)
        const did = destIdOf(sid, p)
        if (did !== null) apply(sid, did, p)
      })
    on('backup-session-start', (sid, did, p) =>
      patchCell(sid, did, () => ({ state: 'syncing', fileTotal: num(p.total), done: 0, error: null })))
    on('backup-progress', (sid, did, p) => {
      if (p.success === true) patchCell(sid, did, (c) => ({ done: c.done + 1 }))
    })
    on('backup-session-complete', (sid, did, p) =>
      patchCell(sid, did, (c) => {
        const failed = num(p.failed)
        const next = failed === 0 ? { validated: c.total, missingKeys: [] as string[] } : {}
        const error = failed > 0 ? filesFailed(failed) : null
        if (error !== null) failedInFilling(sid, did, error)
        return { ...next, error, state: stateOf({ ...c, ...next, error }) }
      }))
  }

  function sourceFor(sessionId: string, target: ResolvedDestination, dests: ResolvedDestination[]): ResolvedDestination | null {
    const complete = dests.filter((x) => {
      if (x.id === target.id) return false
      const c = cell(sessionId, x.id)
      return c !== null && c.total > 0 && c.validated >= c.total && c.error === null
    })
    complete.sort((a, b) => Number(b.managed) - Number(a.managed) || a.priority - b.priority)
    return complete[0] ?? null
  }

  const hasMissing = (sessionId: string, destId: string) => (cell(sessionId, destId)?.missingKeys.length ?? 0) > 0

  async function start(destId?: string): Promise<void> {
    if (!isDesktop || running.value) return
    listen()
    const mine = generation
    if (Object.keys(matrix.value).length === 0) await analyze()
    if (mine !== generation || running.value) return
    running.value = true
    cancelled.value = false
    errorMessage.value = null
    fillingErrors = new Map()
    try {
      const dests = await resolve()
      if (mine !== generation) return
      resolved = dests
      const targets = destId === undefined
        ? dests.filter((x) => s.sessions.value.some((se) => hasMissing(se.id, x.id)))
        : dests.filter((x) => x.id === destId)
      targetDestIds.value = targets.map((x) => x.id)
      const destDir = await deps.cacheDir()
      const accountPrefix = await prefix()
      for (const target of targets) {
        if (cancelled.value || mine !== generation) break
        const todo = s.sessions.value.filter((se) => hasMissing(se.id, target.id)).map((se) => se.id)
        for (const sessionId of todo) {
          if (cancelled.value || mine !== generation) break
          const c = cell(sessionId, target.id)
          if (!c || c.missingKeys.length === 0) continue
          activeSessionId.value = sessionId
          const source = sourceFor(sessionId, target, dests)
          try {
            await h.invoke('backup_session', {
              sessionId,
              missingKeys: [...c.missingKeys],
              destConfig: target.config,
              sourceConfig: source ? source.config : null,
              destDir,
              accountPrefix,
            })
          } catch (e) {
            if (mine !== generation) break
            const error = failureText(e)
            failedInFilling(sessionId, target.id, error)
            patchCell(sessionId, target.id, () => ({ error, state: 'error' }))
          }
        }
      }
    } catch (e) {
      if (mine === generation) errorMessage.value = failureText(e, BACKUP_FAILED)
    } finally {
      if (mine === generation) {
        activeSessionId.value = null
        targetDestIds.value = []
        running.value = false
      }
    }
    if (mine !== generation) return
    await analyzeKeeping({ message: errorMessage.value, cells: fillingErrors })
    if (mine !== generation) return
    await s.fetchSessions()
  }

  function cancel(): void {
    if (running.value) cancelled.value = true
  }

  function reset(): void {
    generation++
    analysis = null
    resolved = []
    fillingErrors = new Map()
    matrix.value = {}
    bucketInfo.value = {}
    analyzedAt.value = null
    activeSessionId.value = null
    targetDestIds.value = []
    errorMessage.value = null
    running.value = false
    cancelled.value = false
    analyzing.value = false
  }

  return {
    matrix, bucketInfo, analyzing, running, cancelled, activeSessionId, targetDestIds, errorMessage, analyzedAt,
    hasGaps, verified, isDesktop, analyze, freshAnalysis, start, cancel, reset, gapsFor, cell, cellFor,
  }
}

export type BackupsStore = ReturnType<typeof createBackupsStore>
let instance: BackupsStore | null = null
export const useBackups = (): BackupsStore =>
  (instance ??= createBackupsStore({
    api: api(),
    host: host(),
    destinations: useDestinations(),
    sessions: useSessions(),
    cacheDir: () => useStorage().cacheDir(),
  }))

joinAccount({ name: 'backups', reset: { order: 110, store: useBackups } })
