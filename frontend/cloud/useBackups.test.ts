import { describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { createFakeHost } from '../shell/host-fake'
import { createBackupsStore, stateOf } from './useBackups'
import { readDestination, type DestinationSeen, type S3Config } from './useDestinations'
import { scriptedApi } from './testApi'

const dest = (id: string, priority: number, managed = false) =>
  readDestination({ id, name: `Dest ${id}`, endpoint: `http://s3/${id}`, bucket: `list-${id}`, region: 'eu', access_key_id: 'x', priority, managed, quota_bytes: null })
const creds = (id: string) => ({ name: id, endpoint: `http://s3/${id}`, bucket: `b-${id}`, region: 'eu', accessKeyId: `AK${id}`, secretAccessKey: `SK${id}` })
const cfg = (id: string): S3Config => ({ endpoint: `http://s3/${id}`, bucket: `b-${id}`, region: 'eu', accessKeyId: `AK${id}`, secretAccessKey: `SK${id}`, destId: id })
const r = (validated: number, total: number, missingKeys: string[] = [], error: string | null = null) => ({ bucket: '', validated, total, missingKeys, error })
const bucket = (reachable = true, error: string | null = null) => ({ bucket: '', bytes: 10, objects: 2, reachable, error })

type Answer = { buckets: unknown[]; sessions: { sessionId: string; dests: unknown[] }[] }

function make(opts: { dests?: ReturnType<typeof dest>[]; sessions?: string[]; answers?: Answer[]; photos?: unknown[]; photosStatus?: number; desktop?: boolean; backup?: (a: Record<string, unknown>) => unknown; cacheDir?: () => Promise<string> } = {}) {
  const photos = opts.photos ?? [
    { id: 'm1', session_id: 's1', format: 'JPG', version: '3', file_size_bytes: 10, media_type: 'photo' },
    { id: 'm2', session_id: 's2', format: 'MP4', file_size_bytes: 'x', media_type: 'video', video_renditions: '["720p"]' },
    { id: 'm3', session_id: 's1', format: 'JPG', version: 0 },
  ]
  const { api, seen } = scriptedApi({ 'GET /api/photos/all': () => ({ status: opts.photosStatus ?? 200, body: photos }) })
  const answers = [...(opts.answers ?? [])]
  let last: Answer = { buckets: [], sessions: [] }
  const h = createFakeHost({
    isDesktop: opts.desktop ?? true,
    commands: {
      analyze_backups: () => (last = answers.shift() ?? last),
      backup_session: opts.backup ?? (() => 0),
    },
  })
  const destinations = shallowRef(opts.dests ?? [dest('a', 1), dest('b', 2)])
  const sessions = shallowRef((opts.sessions ?? ['s1', 's2']).map((id) => ({ id })))
  const fetchSessions = vi.fn(async () => {})
  const revisions = new Map<string, number>()
  const observe = vi.fn((_id: string, _revision: number, _seen: DestinationSeen) => {})
  const store = createBackupsStore({
    api, host: h,
    destinations: { destinations, fetchCredentials: async (id) => creds(id), readyAccountPrefix: async () => 'u1', revision: (id) => revisions.get(id) ?? 0, observe },
    sessions: { sessions, fetchSessions },
    cacheDir: opts.cacheDir ?? (async () => '/lib'),
  })
  const backups = () => h.calls.filter((c) => c.name === 'backup_session').map((c) => c.args)
  const analyses = () => h.calls.filter((c) => c.name === 'analyze_backups').length
  return { store, h, seen, fetchSessions, backups, analyses, sessions, observe, revisions }
}

describe('the state rule', () => {
  test.each([
    [{ error: null, validated: 0, total: 0 }, 'synced'],
    [{ error: null, validated: 5, total: 5 }, 'synced'],
    [{ error: 'x', validated: 5, total: 5 }, 'error'],
    [{ error: null, validated: 0, total: 3 }, 'missing'],
    [{ error: null, validated: 2, total: 3 }, 'partial'],
  ] as const)('%o → %s', (c, state) => expect(stateOf(c)).toBe(state))
})

describe('analysis', () => {
  test('sends the grouped media, fills the matrix and the bucket information by destination order', async () => {
    const { store, h } = make({ answers: [{
      buckets: [bucket(), bucket(false, 'refusé')],
      sessions: [
        { sessionId: 's1', dests: [r(2, 2), r(0, 0, [], 'refusé')] },
        { sessionId: 's2', dests: [{ bucket: '', validated: 0, total: 1, error: null }, r(0, 0)] },
      ],
    }] })
    await store.analyze()
    expect(h.calls[0].args).toEqual({
      sessions: [
        { id: 's1', images: [
          { id: 'm1', format: 'JPG', version: 3, mediaType: 'photo', videoRenditions: null, originalBytes: 10 },
          { id: 'm3', format: 'JPG', version: 1, mediaType: 'photo', videoRenditions: null, originalBytes: 0 },
        ] },
        { id: 's2', images: [{ id: 'm2', format: 'MP4', version: 1, mediaType: 'video', videoRenditions: '["720p"]', originalBytes: 0 }] },
      ],
      s3Configs: [cfg('a'), cfg('b')], accountPrefix: 'u1',
    })
    expect(store.cell('s1', 'a')).toEqual({ state: 'synced', validated: 2, total: 2, missingKeys: [], done: 0, fileTotal: 0, error: null })
    expect(store.cell('s1', 'b')?.state).toBe('error')
    expect(store.cell('s2', 'a')).toMatchObject({ state: 'missing', missingKeys: [] })
    expect(store.cell('s2', 'b')?.state).toBe('synced')
    expect(store.cell('s3', 'a')).toBeNull()
    expect(store.bucketInfo.value).toEqual({ a: { bytes: 10, objects: 2, reachable: true, error: null }, b: { bytes: 10, objects: 2, reachable: false, error: 'refusé' } })
    expect(store.analyzedAt.value).not.toBeNull()
    expect(store.hasGaps.value).toBe(true)
    expect(store.gapsFor('a')).toBe(1)
    expect(store.gapsFor('b')).toBe(1)
    expect(store.analyzing.value).toBe(false)
  })

  test('a failed media load keeps the previous matrix and shows its text; outside the desktop window only a message', async () => {
    const ok = make({ answers: [{ buckets: [], sessions: [{ sessionId: 's1', dests: [r(1, 1), r(1, 1)] }] }] })
    await ok.store.analyze()
    const before = ok.store.matrix.value
    ok.h.commands.analyze_backups = () => { throw new Error('délai dépassé') }
    await ok.store.analyze()
    expect(ok.store.errorMessage.value).toBe('délai dépassé')
    expect(ok.store.matrix.value).toBe(before)
    const broken = make({ photosStatus: 500 })
    await broken.store.analyze()
    expect(broken.store.errorMessage.value).toBe('Chargement des séances impossible')
    expect(broken.analyses()).toBe(0)
    const web = make({ desktop: false })
    await web.store.analyze()
    expect(web.store.errorMessage.value).toBe('Analyse disponible uniquement dans l’app desktop')
    await web.store.start()
    expect(web.h.calls).toEqual([])
  })
})

const threeSessions = (dests: unknown[][]): Answer => ({
  buckets: [],
  sessions: dests.map((d, i) => ({ sessionId: `s${i + 1}`, dests: d })),
})

describe('what the analysis tells the rest of the interface', () => {
  test('what each destination was seen holding goes to the destinations store, item by item, with its revision at the start', async () => {
    const { store, observe, revisions } = make({ answers: [{
      buckets: [{ bucket: '', bytes: 30, objects: 3, reachable: true, error: null }, bucket(false, 'connect timeout')],
      sessions: [
        { sessionId: 's1', dests: [r(1, 2, ['u1/m3/v1/original.jpg', 'u1/m3/v1/thumb.jpg']), r(0, 2, [], 'connect timeout')] },
        { sessionId: 's2', dests: [r(1, 1), r(0, 1, [], 'connect timeout')] },
      ],
    }] })
    revisions.set('a', 7)
    await store.analyze()
    expect(observe.mock.calls).toEqual([
      ['a', 7, { connected: true, totalObjects: 3, totalSizeBytes: 30, error: null, items: { covered: ['m1', 'm3', 'm2'], lacking: new Set(['m3']) } }],
      // Unreachable: its status changes, and nothing is said of its items.
      ['b', 0, { connected: false, totalObjects: 2, totalSizeBytes: 10, error: 'connect timeout', items: { covered: [], lacking: new Set() } }],
    ])
  })

  test('a fresh analysis waits for one already running, then runs its own', async () => {
    let release: () => void = () => {}
    const held = new Promise<void>((ok) => (release = ok))
    const { store, h, analyses } = make()
    const first = h.commands.analyze_backups
    h.commands.analyze_backups = async (a) => (await held, first(a))
    const running = store.analyze()
    const fresh = store.freshAnalysis()
    await vi.waitFor(() => expect(analyses()).toBe(1))
    await new Promise((ok) => setTimeout(ok, 0))
    // The running one may have listed before the caller's change: not joined.
    expect(analyses()).toBe(1)
    release()
    await Promise.all([running, fresh])
    expect(analyses()).toBe(2)
    await store.freshAnalysis()
    expect(analyses()).toBe(3)
  })
})

describe('filling', () => {
  test('the source is a complete other destination, managed first; none gives null', async () => {
    const { store, backups, fetchSessions } = make({
      dests: [dest('own', 1), dest('vantel', 5, true), dest('t', 9)],
      sessions: ['s1', 's2'],
      answers: [threeSessions([[r(3, 3), r(3, 3), r(1, 3, ['k2', 'k3'])], [r(0, 2, ['k']), r(1, 2, ['k']), r(0, 2, ['k'])]])],
    })
    await store.analyze()
    await store.start('t')
    expect(backups()).toEqual([
      { sessionId: 's1', missingKeys: ['k2', 'k3'], destConfig: cfg('t'), sourceConfig: cfg('vantel'), destDir: '/lib', accountPrefix: 'u1' },
      { sessionId: 's2', missingKeys: ['k'], destConfig: cfg('t'), sourceConfig: null, destDir: '/lib', accountPrefix: 'u1' },
    ])
    expect(fetchSessions).toHaveBeenCalledTimes(1)
    expect(store.running.value).toBe(false)
  })

  test('with an id only that destination; an unlisted id fills nothing and still re-analyses', async () => {
    const gaps = threeSessions([[r(0, 1, ['ka']), r(0, 1, ['kb'])]])
    const one = make({ sessions: ['s1'], answers: [gaps] })
    await one.store.start('b')
    expect(one.analyses()).toBe(2)
    expect(one.backups().map((a) => (a.destConfig as S3Config).destId)).toEqual(['b'])
    const none = make({ sessions: ['s1'], answers: [gaps] })
    await none.store.analyze()
    await none.store.start('zz')
    expect(none.backups()).toEqual([])
    expect(none.analyses()).toBe(2)
    expect(none.fetchSessions).toHaveBeenCalledTimes(1)
  })

  test('without an id every destination with missing keys, in priority order, the filling goes on past a failed call', async () => {
    const { store, backups } = make({
      dests: [dest('b', 2), dest('a', 1)],
      sessions: ['s1', 's2'],
      answers: [threeSessions([[r(0, 1, ['k1']), r(1, 1)], [r(1, 1), r(0, 1, ['k2'])]]), { buckets: [], sessions: [] }],
      backup: (a) => { if (a.sessionId === 's1') throw 'accès refusé' },
    })
    await store.analyze()
    await store.start()
    expect(backups().map((a) => [a.sessionId, (a.destConfig as S3Config).destId])).toEqual([['s1', 'a'], ['s2', 'b']])
    // The final analysis replaced the matrix (empty answer here).
    expect(store.matrix.value).toEqual({})
  })

  test('a failed call sets the cell error with its text, or "Erreur"', async () => {
    let analysesLeft = 1
    const { store, h } = make({ sessions: ['s1', 's2'], answers: [threeSessions([[r(0, 1, ['k1']), r(1, 1)], [r(0, 1, ['k2']), r(1, 1)]])] })
    h.commands.backup_session = (a) => { throw a.sessionId === 's1' ? new Error('accès refusé') : new Error('') }
    // Keep the matrix of the filling: the re-analysis fails.
    const analyse = h.commands.analyze_backups
    h.commands.analyze_backups = (a) => { if (analysesLeft-- > 0) return analyse(a); throw new Error('hors ligne') }
    await store.start()
    expect(store.cell('s1', 'a')).toMatchObject({ state: 'error', error: 'accès refusé' })
    expect(store.cell('s2', 'a')).toMatchObject({ state: 'error', error: 'Erreur' })
    expect(store.errorMessage.value).toBe('hors ligne')
  })

  test('what a filling failed with stays readable after the analysis that ends it, until the user analyses or fills again', async () => {
    const gaps = threeSessions([[r(0, 1, ['k1']), r(1, 1)], [r(0, 1, ['k2']), r(1, 1)]])
    // The whole filling fails (no library folder): its text, or "Erreur de sauvegarde".
    let folder: () => Promise<string> = async () => { throw new Error('') }
    const { store, analyses } = make({ sessions: ['s1', 's2'], answers: [gaps], cacheDir: () => folder() })
    await store.start()
    expect(analyses()).toBe(2)
    expect(store.errorMessage.value).toBe('Erreur de sauvegarde')
    expect(store.verified.value).toBe(false)
    await store.analyze()
    expect(store.errorMessage.value).toBeNull()
    folder = async () => { throw new Error('dossier introuvable') }
    await store.start()
    expect(store.errorMessage.value).toBe('dossier introuvable')
    folder = async () => '/lib'
    await store.start()
    expect(store.errorMessage.value).toBeNull()

    // One session's call fails, another's files partly: those cells keep
    // their errors where the analysis still finds gaps, not where it finds none.
    const cells = make({
      sessions: ['s1', 's2', 's3'],
      answers: [threeSessions([[r(0, 1, ['k1']), r(1, 1)], [r(0, 2, ['k2', 'k3']), r(1, 1)], [r(0, 1, ['k4']), r(1, 1)]]),
        threeSessions([[r(0, 1, ['k1']), r(1, 1)], [r(1, 2, ['k3']), r(1, 1)], [r(1, 1), r(1, 1)]])],
    })
    cells.h.commands.backup_session = (a) => {
      if (a.sessionId === 's1') throw new Error('accès refusé')
      if (a.sessionId === 's2') cells.h.emit('backup-session-complete', { sessionId: 's2', destId: 'a', failed: 1 })
      if (a.sessionId === 's3') cells.h.emit('backup-session-complete', { sessionId: 's3', destId: 'a', failed: 1 })
      return 0
    }
    await cells.store.start()
    expect(cells.analyses()).toBe(2)
    expect(cells.store.cell('s1', 'a')).toMatchObject({ state: 'error', error: 'accès refusé', validated: 0, missingKeys: ['k1'] })
    expect(cells.store.cell('s2', 'a')).toMatchObject({ state: 'error', error: '1 fichier(s) en échec', validated: 1, missingKeys: ['k3'] })
    expect(cells.store.cell('s3', 'a')).toMatchObject({ state: 'synced', error: null })
    expect(cells.store.errorMessage.value).toBeNull()
    await cells.store.analyze()
    expect(cells.store.cell('s1', 'a')).toMatchObject({ state: 'missing', error: null })
    expect(cells.store.cell('s2', 'a')).toMatchObject({ state: 'partial', error: null })
  })

  test('cancel during the second of three sessions lets it finish, skips the third and the next destination, re-analyses', async () => {
    const gaps = threeSessions([0, 1, 2].map(() => [r(0, 1, ['k']), r(0, 1, ['k'])]))
    let store!: ReturnType<typeof make>['store']
    const made = make({
      sessions: ['s1', 's2', 's3'], answers: [gaps],
      backup: async (a) => {
        if (a.sessionId === 's2') {
          store.cancel()
          expect(store.cancelled.value).toBe(true)
          expect(store.activeSessionId.value).toBe('s2')
        }
        return 1
      },
    })
    store = made.store
    await store.start()
    expect(made.backups().map((a) => [a.sessionId, (a.destConfig as S3Config).destId])).toEqual([['s1', 'a'], ['s2', 'a']])
    expect(made.analyses()).toBe(2)
    expect(store.activeSessionId.value).toBeNull()
    expect(store.targetDestIds.value).toEqual([])
  })

  test('events move only the named cell: start, counted successes, completion with and without failures', async () => {
    const { store, h } = make({ sessions: ['s1', 's2'], answers: [threeSessions([[r(1, 4, ['k1', 'k2', 'k3']), r(0, 2, ['x'])], [r(0, 3, ['y']), r(0, 0)]])] })
    let during: unknown = null
    h.commands.backup_session = (a) => {
      const sid = a.sessionId as string
      h.emit('backup-session-start', { sessionId: sid, destId: 'a', bucket: 'b-a', total: 3 })
      h.emit('backup-progress', { sessionId: sid, destId: 'a', bucket: 'b-a', key: 'k1', success: true })
      h.emit('backup-progress', { sessionId: sid, destId: 'a', bucket: 'b-a', key: 'k2', success: false })
      h.emit('backup-progress', { sessionId: 'nope', destId: 'a', success: true })
      during = store.cell(sid, 'a')
      // By bucket when the payload has no destId.
      h.emit('backup-session-complete', { sessionId: sid, bucket: 'b-a', done: 1, total: 3, failed: sid === 's1' ? 2 : 0 })
    }
    h.commands.analyze_backups = ((first) => (a: Record<string, unknown>) => {
      if (first) { first = false; return threeSessions([[r(1, 4, ['k1', 'k2', 'k3']), r(0, 2, ['x'])], [r(0, 3, ['y']), r(0, 0)]]) }
      throw new Error('stop')
    })(true)
    await store.start('a')
    expect(during).toEqual({ state: 'syncing', validated: 0, total: 3, missingKeys: ['y'], done: 1, fileTotal: 3, error: null })
    expect(store.cell('s1', 'a')).toEqual({ state: 'error', validated: 1, total: 4, missingKeys: ['k1', 'k2', 'k3'], done: 1, fileTotal: 3, error: '2 fichier(s) en échec' })
    expect(store.cell('s2', 'a')).toEqual({ state: 'synced', validated: 3, total: 3, missingKeys: [], done: 1, fileTotal: 3, error: null })
    expect(store.cell('s1', 'b')).toMatchObject({ state: 'missing', done: 0 })
  })

  test('sign-out during a filling: everything empties, no further session is filled, no re-analysis, no reload', async () => {
    const gaps = threeSessions([0, 1, 2].map(() => [r(0, 1, ['k']), r(0, 1, ['k'])]))
    let store!: ReturnType<typeof make>['store']
    const made = make({ sessions: ['s1', 's2', 's3'], answers: [gaps], backup: () => { store.reset() } })
    store = made.store
    await store.start()
    expect(made.backups()).toHaveLength(1)
    expect(made.analyses()).toBe(1)
    expect(made.fetchSessions).not.toHaveBeenCalled()
    expect(store.matrix.value).toEqual({})
    expect(store.running.value).toBe(false)
    expect(store.analyzedAt.value).toBeNull()
  })

  test('an analysis answering after sign-out writes nothing', async () => {
    let release!: () => void
    const made = make({ answers: [threeSessions([[r(1, 1), r(1, 1)]])] })
    const analyse = made.h.commands.analyze_backups
    made.h.commands.analyze_backups = (a) => new Promise((ok) => (release = () => ok(analyse(a))))
    const pending = made.store.analyze()
    await vi.waitFor(() => expect(release).toBeDefined())
    made.store.reset()
    release()
    await pending
    expect(made.store.matrix.value).toEqual({})
    expect(made.store.analyzedAt.value).toBeNull()
  })
})
