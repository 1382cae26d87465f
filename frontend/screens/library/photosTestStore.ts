// The media store on a scripted service and a fake host, for the media
// store's tests.
import { vi } from 'vitest'
import { shallowRef } from 'vue'
import { scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import type { S3Config } from '../../cloud/useDestinations'
import type { LocalVariants } from '../../media/useVideoJobs'
import { createFakeHost } from '../../shell/host-fake'
import type { Photo } from '../../shell/records'
import { createPendingFileDeletions } from './pendingFileDeletions'
import { createPhotosStore, normalizePhoto } from './usePhotos'

export const A = '0a1b2c3d-0000-4000-8000-00000000000a'
export const B = '0a1b2c3d-0000-4000-8000-00000000000b'
export const C = '0a1b2c3d-0000-4000-8000-00000000000c'
export const V = '0a1b2c3d-0000-4000-8000-0000000000ff'

export const rec = (id: string, extra: Record<string, unknown> = {}) => ({ id, session_id: 's1', original_filename: `${id}.jpg`, format: 'jpg', ...extra })
export const photo = (id: string, extra: Record<string, unknown> = {}) => normalizePhoto(rec(id, extra))
export const ok = (body: unknown): Answer => ({ status: 200, body })
export const noLocal: LocalVariants = { thumb: false, preview: false, web: false, videos: [], videoOriginal: null }
export const config: S3Config = { endpoint: 'http://s3', bucket: 'b', region: 'eu', accessKeyId: 'AK', secretAccessKey: 'SK', destId: 'd1' }

export interface Options {
  desktop?: boolean
  routes?: Record<string, Route>
  local?: (uuids: string[]) => Record<string, LocalVariants> | Promise<Record<string, LocalVariants>>
  deleteFiles?: (args: Record<string, unknown>) => unknown
  storage?: ReturnType<typeof memoryStorage>
}

/** A page's local storage in memory. */
export function memoryStorage() {
  const held = new Map<string, string>()
  return { held, getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => void held.set(k, v), removeItem: (k: string) => void held.delete(k) }
}

/** A store on a scripted service and a fake host; `log` holds every request, command and session fetch in order. */
export function setup(o: Options = {}) {
  const log: string[] = []
  let token: string | null = 'tok'
  const routes: Record<string, Route> = {
    '/api/photos/session/s1': () => ok([rec(A), rec(B)]),
    '/api/photos/session/s1?trashed=true': () => ok([]),
    '/api/photos/session/s1/urls': () => ok({ urls: { [A]: {}, [B]: {} } }),
    '/api/photos/session/s1/urls?trashed=true': () => ok({ urls: {} }),
    ...o.routes,
  }
  const logged: Record<string, Route> = {}
  for (const [k, r] of Object.entries(routes)) logged[k] = (m, b) => (log.push(`${m} ${k.replace(/^[A-Z]+ /, '')}`), r(m, b))
  const { api, seen } = scriptedApi(logged, { token: () => token })
  const host = createFakeHost({
    isDesktop: o.desktop ?? true,
    commands: {
      local_variants: ({ uuids }) => (log.push('local_variants'), o.local ? o.local(uuids as string[]) : {}),
      delete_image_files: (args) => (log.push('delete_image_files'), o.deleteFiles ? o.deleteFiles(args) : 3),
    },
  })
  const clock = { t: 1_000_000 }
  const lacking = new Set<string>()
  const storage = o.storage ?? memoryStorage()
  const destinations = {
    loaded: shallowRef(true),
    destinationCount: shallowRef(1),
    resolveConfigs: vi.fn(async () => (log.push('resolveConfigs'), [config])),
    readyAccountPrefix: vi.fn(async () => 'u1' as string | null),
    accountPrefix: () => 'u1',
    lacks: (id: string) => lacking.has(id),
    testAll: vi.fn(async () => void log.push('testAll')),
  }
  const importer = {
    busy: shallowRef(false), phase: shallowRef('idle'), activeSessionId: shallowRef<string | null>(null),
    sessionsWithSyncFailures: shallowRef<ReadonlySet<string>>(new Set()),
  }
  const jobs = new Map<string, unknown>()
  const videos = {
    jobOf: (id: string) => jobs.get(id) ?? null,
    failures: shallowRef<ReadonlyMap<string, string>>(new Map()),
    posterVersion: shallowRef<ReadonlyMap<string, number>>(new Map()),
    resume: vi.fn(async () => {}),
  }
  const fetchSessions = vi.fn(async () => void log.push('sessions'))
  const store = createPhotosStore({
    api, token: () => token, host, cacheDir: async () => '/lib/', fetchSessions, destinations, importer, videos, now: () => clock.t,
    pendingDeletions: createPendingFileDeletions(storage),
  })
  return { store, log, seen, host, clock, destinations, importer, videos, jobs, fetchSessions, lacking, storage, setToken: (t: string | null) => (token = t) }
}

export const ids = (list: readonly Photo[]) => list.map((p) => p.id)
export const click = (shift = false, ctrl = false) => ({ shiftKey: shift, metaKey: false, ctrlKey: ctrl })
