import { describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import type { S3Config } from '../../cloud/useDestinations'
import type { LocalVariants } from '../../media/useVideoJobs'
import { createFakeHost } from '../../shell/host-fake'
import type { Photo } from '../../shell/records'
import {
  cleanTitle, createPhotosStore, FILES_NOT_DELETED, normalizePhoto, PHOTO_SORT_LABELS, pickVideoUrl, sortPhotos, URLS_FRESH_MS,
} from './usePhotos'
import { createPendingFileDeletions, PENDING_FILE_DELETIONS_KEY } from './pendingFileDeletions'

const A = '0a1b2c3d-0000-4000-8000-00000000000a'
const B = '0a1b2c3d-0000-4000-8000-00000000000b'
const C = '0a1b2c3d-0000-4000-8000-00000000000c'
const V = '0a1b2c3d-0000-4000-8000-0000000000ff'

const rec = (id: string, extra: Record<string, unknown> = {}) => ({ id, session_id: 's1', original_filename: `${id}.jpg`, format: 'jpg', ...extra })
const photo = (id: string, extra: Record<string, unknown> = {}) => normalizePhoto(rec(id, extra))
const ok = (body: unknown): Answer => ({ status: 200, body })
const noLocal: LocalVariants = { thumb: false, preview: false, web: false, videos: [], videoOriginal: null }
const config: S3Config = { endpoint: 'http://s3', bucket: 'b', region: 'eu', accessKeyId: 'AK', secretAccessKey: 'SK', destId: 'd1' }

interface Options {
  desktop?: boolean
  routes?: Record<string, Route>
  local?: (uuids: string[]) => Record<string, LocalVariants> | Promise<Record<string, LocalVariants>>
  deleteFiles?: (args: Record<string, unknown>) => unknown
  storage?: ReturnType<typeof memoryStorage>
}

/** A page's local storage in memory. */
function memoryStorage() {
  const held = new Map<string, string>()
  return { held, getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => void held.set(k, v), removeItem: (k: string) => void held.delete(k) }
}

/** A store on a scripted service and a fake host; `log` holds every request, command and session fetch in order. */
function setup(o: Options = {}) {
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

const ids = (list: readonly Photo[]) => list.map((p) => p.id)
const click = (shift = false, ctrl = false) => ({ shiftKey: shift, metaKey: false, ctrlKey: ctrl })

describe('normalizePhoto', () => {
  test.each([
    ['version "3"', { version: '3' }, 'version', 3],
    ['version "0"', { version: '0' }, 'version', 1],
    ['version missing', {}, 'version', 1],
    ['version "x"', { version: 'x' }, 'version', 1],
    ['media_type "Video"', { media_type: 'Video' }, 'media_type', 'photo'],
    ['media_type "video"', { media_type: 'video' }, 'media_type', 'video'],
    ['width "4000"', { width: '4000' }, 'width', 4000],
    ['width missing', {}, 'width', null],
    ['height null', { height: null }, 'height', null],
    ['file size "12"', { file_size_bytes: '12' }, 'file_size_bytes', 12],
    ['is_trashed 1', { is_trashed: 1 }, 'is_trashed', true],
    ['is_trashed missing', {}, 'is_trashed', false],
    ['title missing', {}, 'title', null],
    ['renditions as received', { video_renditions: '[720,1080]' }, 'video_renditions', '[720,1080]'],
  ])('%s', (_name, extra, key, want) => {
    expect(normalizePhoto(rec(A, extra))[key as keyof Photo]).toBe(want)
  })

  test('sync_state is kept as received and stays absent when missing', () => {
    expect(normalizePhoto(rec(A, { sync_state: 'synced' })).sync_state).toBe('synced')
    expect('sync_state' in normalizePhoto(rec(A))).toBe(false)
  })
})

describe('sortPhotos', () => {
  const list = [
    photo('1', { original_filename: 'IMG_10.jpg', date_taken: '2025:06:14 12:00:00', file_size_bytes: 300 }),
    photo('2', { original_filename: 'Été.jpg', date_taken: null, file_size_bytes: 100 }),
    photo('3', { original_filename: 'IMG_2.jpg', date_taken: '2025:06:14 09:30:00', file_size_bytes: null }),
    photo('4', { original_filename: 'ete.jpg', date_taken: '2025:06:14 18:45:10', file_size_bytes: 200 }),
    photo('5', { original_filename: 'IMG_1.jpg', file_size_bytes: 100 }),
  ]
  test.each([
    ['import', ['1', '2', '3', '4', '5']],
    ['capture-asc', ['3', '1', '4', '2', '5']],
    ['capture-desc', ['4', '1', '3', '2', '5']],
    ['name-asc', ['2', '4', '5', '3', '1']],
    ['name-desc', ['1', '3', '5', '2', '4']],
    ['size-desc', ['1', '4', '2', '5', '3']],
    ['size-asc', ['2', '5', '4', '1', '3']],
  ])('%s', (key, want) => {
    expect(ids(sortPhotos(list, key))).toEqual(want)
  })

  test('name sorts of lists with other names, a subset and names comparing equal keep the collation order', () => {
    expect(ids(sortPhotos(list, 'name-asc'))).toEqual(['2', '4', '5', '3', '1'])
    const other = [photo('6', { original_filename: 'IMG_3.jpg' }), ...list, photo('7', { original_filename: 'img_2.JPG' })]
    expect(ids(sortPhotos(other, 'name-asc'))).toEqual(['2', '4', '5', '3', '7', '6', '1'])
    expect(ids(sortPhotos(other, 'name-desc'))).toEqual(['1', '6', '3', '7', '5', '2', '4'])
    expect(ids(sortPhotos([list[4], list[0], list[3]], 'name-asc'))).toEqual(['4', '5', '1'])
    expect(ids(sortPhotos([photo('8', { original_filename: 'A.jpg' }), list[0]], 'name-desc'))).toEqual(['1', '8'])
  })

  test('the seven keys in menu order; the list given is never changed', () => {
    expect(Object.keys(PHOTO_SORT_LABELS)).toEqual(['import', 'capture-asc', 'capture-desc', 'name-asc', 'name-desc', 'size-desc', 'size-asc'])
    const copy = [...list]
    sortPhotos(list, 'name-asc')
    expect(list).toEqual(copy)
  })
})

describe('selection, viewer and loupe', () => {
  async function loaded() {
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A), rec(B), rec(C)]) } })
    await s.store.load('s1')
    return s.store
  }
  const sel = (store: Awaited<ReturnType<typeof loaded>>) => [...store.selectedIds.value].sort()

  test('onCellClick: plain, Ctrl toggles, Shift ranges from the anchor in display order', async () => {
    const store = await loaded()
    const [a, b, c] = store.displayList.value
    store.onCellClick(b, click())
    expect(sel(store)).toEqual([B])
    store.onCellClick(c, click(false, true))
    store.onCellClick(a, click(false, true))
    expect(sel(store)).toEqual([A, B, C])
    store.onCellClick(b, click(false, true))
    expect(sel(store)).toEqual([A, C])
    store.onCellClick(c, click(true))
    expect(sel(store)).toEqual([B, C])
  })

  test('Shift without an anchor selects the item alone; after selectAll it ranges from the last plain or Ctrl click', async () => {
    const store = await loaded()
    const [a, b, c] = store.displayList.value
    store.onCellClick(b, click(true))
    expect(sel(store)).toEqual([B])
    store.onCellClick(c, click(false, true))
    store.selectAll()
    expect(sel(store)).toEqual([A, B, C])
    store.onCellClick(b, click(true))
    expect(sel(store)).toEqual([B, C])
    store.clearSelection()
    store.onCellClick(a, click(true))
    expect(sel(store)).toEqual([A])
  })

  test('stepFocus wraps both ways and does nothing outside the list', async () => {
    const store = await loaded()
    store.openFocus(C)
    store.stepFocus(1)
    expect(store.focusId.value).toBe(A)
    store.stepFocus(-1)
    expect(store.focusId.value).toBe(C)
    expect(store.focusPhoto.value?.id).toBe(C)
    store.openFocus('gone')
    store.stepFocus(1)
    expect(store.focusId.value).toBe('gone')
    expect(store.focusPhoto.value).toBeNull()
  })

  test('stepLoupe starts from the first item when the loupe item is not listed; enterLoupe keeps it without a selection', async () => {
    const store = await loaded()
    store.stepLoupe(1)
    expect([store.loupeId.value, sel(store)]).toEqual([A, [A]])
    store.stepLoupe(-1)
    expect(store.loupeId.value).toBe(C)
    store.clearSelection()
    store.enterLoupe()
    expect([store.loupeId.value, store.viewMode.value]).toEqual([C, 'loupe'])
    store.onCellClick(store.displayList.value[1], click())
    store.onCellClick(store.displayList.value[0], click(false, true))
    store.enterLoupe()
    expect(store.loupeId.value).toBe(A)
    store.enterGrid('uniform')
    expect([store.viewMode.value, store.gridMode.value]).toEqual(['grid', 'uniform'])
  })

  test('stepLoupe on an empty list does nothing', () => {
    const { store } = setup()
    store.stepLoupe(1)
    expect(store.loupeId.value).toBeNull()
  })
})

describe('display addresses', () => {
  const signed = (id: string, video?: Record<string, string>) => ({
    thumbUrl: `https://s/${id}/thumb`, previewUrl: `https://s/${id}/preview`, webUrl: `https://s/${id}/web`, ...(video ? { videoUrls: video } : {}),
  })
  const local = (id: string, lv: Partial<LocalVariants>): [string, LocalVariants] => [id, { ...noLocal, ...lv }]
  const file = (path: string) => `vantel2-file://localhost/lib/${path}`

  test('desktop: local files first with the signed address as fallback, the poster version, the preferred stream', async () => {
    const items = [rec(A), rec(B, { media_type: 'video', format: 'mp4' }), rec(C, { media_type: 'video', format: 'mov' }),
      rec(V, { media_type: 'video', format: 'mov' }), rec('odd-id')]
    const s = setup({
      routes: {
        '/api/photos/session/s1': () => ok([...items, rec('0a1b2c3d-0000-4000-8000-000000000001', { media_type: 'video', format: 'avi' }),
          rec('0a1b2c3d-0000-4000-8000-000000000002', { media_type: 'video' })]),
        '/api/photos/session/s1/urls': () => ok({ urls: {
          [A]: signed(A), [B]: signed(B, { 720: 'https://s/b/720', 1080: 'https://s/b/1080' }), [C]: signed(C, { 360: 'https://s/c/360' }),
          [V]: signed(V), 'odd-id': signed('odd-id'), '0a1b2c3d-0000-4000-8000-000000000001': signed('x', { 720: 'https://s/avi/720' }),
        } }),
      },
      local: () => Object.fromEntries([
        local(A, { thumb: true }),
        local(B, { thumb: true, preview: true, web: true, videos: [720, 1080], videoOriginal: 'original.mp4' }),
        local(C, { videos: [360, 720], videoOriginal: 'original.mov' }),
        local(V, { videoOriginal: 'original.MOV' }),
        local('0a1b2c3d-0000-4000-8000-000000000001', { videoOriginal: 'original.avi' }),
      ]),
    })
    s.videos.posterVersion.value = new Map([[B, 2]])
    await s.store.load('s1')
    expect(s.host.calls.filter((c) => c.name === 'local_variants')).toHaveLength(1)
    expect(s.host.calls[0].args).toEqual({ destDir: '/lib', uuids: [A, B, C, V, '0a1b2c3d-0000-4000-8000-000000000001', '0a1b2c3d-0000-4000-8000-000000000002'] })
    const src = s.store.srcFor
    expect(src(A)).toEqual({ thumb: file(`${A}/thumb.jpg`), thumbAlt: `https://s/${A}/thumb`, preview: `https://s/${A}/preview`, previewAlt: '',
      web: `https://s/${A}/web`, webAlt: '' })
    expect(src(B)).toMatchObject({ thumb: file(`${B}/thumb.jpg?v=2`), preview: file(`${B}/preview.jpg?v=2`),
      video: file(`${B}/video_1080.mp4`), videoAlt: 'https://s/b/1080' })
    expect(src(C)).toMatchObject({ thumb: `https://s/${C}/thumb`, thumbAlt: '', video: file(`${C}/video_720.mp4`), videoAlt: 'https://s/c/360' })
    expect(src(V)).toMatchObject({ video: file(`${V}/original.MOV`), videoAlt: '' })
    expect(src('0a1b2c3d-0000-4000-8000-000000000001')).toMatchObject({ video: 'https://s/avi/720', videoAlt: '' })
    expect(src('0a1b2c3d-0000-4000-8000-000000000002')).toMatchObject({ video: '', videoAlt: '' })
    expect(src('odd-id')).toEqual({ thumb: 'https://s/odd-id/thumb', thumbAlt: '', preview: 'https://s/odd-id/preview', previewAlt: '',
      web: 'https://s/odd-id/web', webAlt: '' })
    expect('video' in src(A)).toBe(false)
    expect([s.store.isCached(A), s.store.isCached(B), s.store.isCached(C)]).toEqual([true, true, false])
    expect(src('never-seen')).toEqual({ thumb: '', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '' })
    expect(s.videos.resume).toHaveBeenCalledTimes(1)
  })

  test('a failed local scan shows every item through its signed addresses', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = setup({
      routes: { '/api/photos/session/s1/urls': () => ok({ urls: { [A]: signed(A) } }) },
      local: () => { throw new Error('Identifiant de photo invalide : x') },
    })
    await s.store.load('s1')
    expect(s.store.srcFor(A)).toMatchObject({ thumb: `https://s/${A}/thumb`, thumbAlt: '' })
    expect(s.store.isCached(A)).toBe(false)
    expect(err).toHaveBeenCalledWith('local_variants error:', expect.anything())
    err.mockRestore()
  })

  test('plain browser: signed addresses only, every entry with its video keys, no command', async () => {
    const s = setup({
      desktop: false,
      routes: { '/api/photos/session/s1': () => ok([rec(A), rec(V, { media_type: 'video' })]),
        '/api/photos/session/s1/urls': () => ok({ urls: { [A]: { thumbUrl: 'https://s/a' }, [V]: signed(V, { 360: 'https://s/v/360', 1080: 'https://s/v/1080' }) } }) },
    })
    await s.store.load('s1')
    expect(s.store.srcFor(A)).toEqual({ thumb: 'https://s/a', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '', video: '', videoAlt: '' })
    expect(s.store.srcFor(V).video).toBe('https://s/v/1080')
    expect(s.host.calls).toEqual([])
    expect(s.store.isCached(A)).toBe(false)
  })

  test.each([
    [{ 720: 'a', 1080: 'b' }, 'b'],
    [{ 360: 'a', 720: 'b' }, 'b'],
    [{ x: 'a', 0: 'b' }, ''],
    [undefined, ''],
  ])('pickVideoUrl %o', (urls, want) => {
    expect(pickVideoUrl(urls as Record<string, string> | undefined)).toBe(want)
  })
})

describe('loading', () => {
  test('two loads of different sessions: only the second shows, whatever order the answers come in', async () => {
    for (const order of ['first-first', 'second-first']) {
      const one = deferred()
      const two = deferred()
      const s = setup({ routes: { '/api/photos/session/s1': () => one.promise, '/api/photos/session/s2': () => two.promise,
        '/api/photos/session/s2/urls': () => ok({ urls: {} }) } })
      const first = s.store.load('s1')
      const second = s.store.load('s2')
      const answers = [() => one.resolve(ok([rec(A)])), () => two.resolve(ok([rec(B, { session_id: 's2' })]))]
      if (order === 'second-first') answers.reverse()
      for (const a of answers) a()
      await Promise.all([first, second])
      expect(ids(s.store.photos.value), order).toEqual([B])
      expect(s.store.loading.value).toBe(false)
    }
  })

  test('load of another session empties the former list at once; an answer made with another token is dropped', async () => {
    const later = deferred()
    const s = setup({ routes: { '/api/photos/session/s2': () => later.promise } })
    await s.store.load('s1')
    expect(ids(s.store.photos.value)).toEqual([A, B])
    s.store.selectOne(A)
    const pending = s.store.load('s2')
    expect(s.store.photos.value).toEqual([])
    expect(s.store.selectedIds.value.size).toBe(0)
    s.setToken('other')
    later.resolve(ok([rec(C)]))
    await pending
    expect(s.store.photos.value).toEqual([])
  })

  test('an unreadable list shows an empty one; reload fails with its text; loadTrash keeps a former session’s trash until it answers', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': () => ok([rec(C, { is_trashed: true })]),
      '/api/photos/session/s2': () => ({ status: 500, body: { error: 'x' } }), '/api/photos/session/s2?trashed=true': () => ({ status: 500 }) } })
    await s.store.load('s1')
    await s.store.loadTrash('s1')
    await s.store.load('s2')
    expect(s.store.photos.value).toEqual([])
    expect(ids(s.store.trashed.value)).toEqual([C])
    await expect(s.store.reload()).rejects.toThrow('Contenu de la séance introuvable')
    await s.store.loadTrash('s2')
    expect(s.store.trashed.value).toEqual([])
    err.mockRestore()
  })

  test('ensureLoaded loads only another session', async () => {
    const s = setup()
    await s.store.ensureLoaded('s1')
    await s.store.ensureLoaded('s1')
    expect(s.log.filter((l) => l === 'GET /api/photos/session/s1')).toHaveLength(1)
    expect(s.store.loadedSessionId.value).toBe('s1')
  })
})

describe('signed-address cache', () => {
  const urlsCalls = (log: string[]) => log.filter((l) => l === 'GET /api/photos/session/s1/urls').length

  test('fresh below 720,000 ms; fetched anew at 720,000 ms and after refreshDisplay', async () => {
    const s = setup({ routes: { '/api/photos/session/s1/urls': () => ok({ urls: { [A]: { thumbUrl: `https://s/${s.clock.t}` }, [B]: {} } }) } })
    await s.store.load('s1')
    s.clock.t += URLS_FRESH_MS - 1
    await s.store.reload()
    expect(urlsCalls(s.log)).toBe(1)
    s.clock.t += 1
    await s.store.reload()
    expect(urlsCalls(s.log)).toBe(2)
    await s.store.refreshDisplay([A])
    expect(urlsCalls(s.log)).toBe(3)
    expect(s.store.srcFor(A).thumb).toBe(`https://s/${s.clock.t}`)
  })

  test('a failed request answers the expired entry; without one an empty answer that is not kept', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    let status = 500
    const s = setup({ routes: { '/api/photos/session/s1/urls': () => (status === 200 ? ok({ urls: { [A]: { thumbUrl: 'https://s/a' }, [B]: {} } }) : { status }) } })
    await s.store.load('s1')
    expect(s.store.srcFor(A).thumb).toBe('')
    await s.store.reload()
    expect(urlsCalls(s.log)).toBe(2)
    status = 200
    await s.store.reload()
    expect(s.store.srcFor(A).thumb).toBe('https://s/a')
    status = 503
    s.clock.t += URLS_FRESH_MS
    await s.store.reload()
    expect(urlsCalls(s.log)).toBe(4)
    expect(s.store.srcFor(A).thumb).toBe('https://s/a')
    err.mockRestore()
  })

  test('an entry that does not cover an item of the list is fetched again, once', async () => {
    let rows = [rec(A)]
    const s = setup({ routes: {
      '/api/photos/session/s1': () => ok(rows),
      '/api/photos/session/s1/urls': () => ok({ urls: Object.fromEntries(rows.map((r) => [r.id, { thumbUrl: `https://s/${r.id}` }])) }),
    } })
    await s.store.load('s1')
    rows = [rec(A), rec(B)]
    await s.store.reload()
    await s.store.reload()
    expect(urlsCalls(s.log)).toBe(2)
    expect(s.store.srcFor(B).thumb).toBe(`https://s/${B}`)
  })

  test('reset keeps the addresses, not the trash request; the sign-out forgets both', async () => {
    const s = setup()
    await s.store.load('s1')
    s.store.requestTrash([A])
    s.store.reset()
    expect([s.store.loadedSessionId.value, s.store.photos.value, s.store.trashRequest.value]).toEqual([null, [], null])
    await s.store.load('s1')
    expect(urlsCalls(s.log)).toBe(1)
    s.store.forgetAccount()
    expect(s.store.trashRequest.value).toBeNull()
    await s.store.load('s1')
    expect(urlsCalls(s.log)).toBe(2)
  })
})

describe('trash and restore', () => {
  test('every PUT at once, then reload, the sessions and the selection; the failures counted', async () => {
    const s = setup({ routes: {
      [`PUT /api/photos/${A}`]: () => ok({}),
      [`PUT /api/photos/${B}`]: () => ({ status: 500, body: { error: 'x' } }),
    } })
    await s.store.load('s1')
    s.store.selectAll()
    s.log.length = 0
    await expect(s.store.trashPhotos([A, B])).rejects.toThrow('1 élément(s) n’ont pas pu être mis à la corbeille')
    expect(s.log).toEqual([`PUT /api/photos/${A}`, `PUT /api/photos/${B}`, 'GET /api/photos/session/s1', 'local_variants', 'sessions'])
    expect(s.seen.filter((r) => r.method === 'PUT').map((r) => r.body)).toEqual([{ isTrashed: true }, { isTrashed: true }])
    expect(s.store.selectedIds.value.size).toBe(0)
    await expect(s.store.restorePhotos([B])).rejects.toThrow('1 élément(s) n’ont pas pu être restaurés')
    expect(s.seen.filter((r) => r.method === 'PUT').at(-1)?.body).toEqual({ isTrashed: false })
  })

  test('a request that cannot be sent fails with the network text before any reload', async () => {
    const s = setup({ routes: { [`PUT /api/photos/${A}`]: () => Promise.reject(new TypeError('Failed to fetch')) } })
    await s.store.load('s1')
    s.log.length = 0
    await expect(s.store.trashPhotos([A])).rejects.toThrow('Service injoignable — vérifiez la connexion')
    expect(s.log).toEqual([`PUT /api/photos/${A}`])
  })

  test('requestTrash then confirmTrash trashes those items; an empty request is ignored', async () => {
    const s = setup({ routes: { [`PUT /api/photos/${A}`]: () => ok({}) } })
    await s.store.load('s1')
    s.store.requestTrash([])
    expect(s.store.trashRequest.value).toBeNull()
    s.store.requestTrash([A])
    await s.store.confirmTrash()
    expect(s.store.trashRequest.value).toBeNull()
    expect(s.seen.some((r) => r.method === 'PUT' && r.path === `/api/photos/${A}`)).toBe(true)
  })
})

describe('a trash request belongs to its session', () => {
  test.each([
    ['the same session loaded again', (st: ReturnType<typeof setup>['store']) => st.load('s1'), [A]],
    ['another session loaded', (st: ReturnType<typeof setup>['store']) => st.load('s2'), null],
    ['the same session through ensureLoaded', (st: ReturnType<typeof setup>['store']) => st.ensureLoaded('s1'), [A]],
    ['another one through ensureLoaded (a delivery of another session)', (st: ReturnType<typeof setup>['store']) => st.ensureLoaded('s2'), null],
    ['no session any more', async (st: ReturnType<typeof setup>['store']) => st.reset(), null],
  ])('requested in s1, then %s: %j', async (_, next, left) => {
    const s = setup({ routes: { '/api/photos/session/s2': () => ok([rec(C, { session_id: 's2' })]), [`PUT /api/photos/${A}`]: () => ok({}) } })
    await s.store.load('s1')
    s.store.requestTrash([A])
    await next(s.store)
    expect(s.store.trashRequest.value).toEqual(left)
    await s.store.confirmTrash()
    expect(s.seen.filter((r) => r.method === 'PUT').map((r) => r.path)).toEqual(left ? [`/api/photos/${A}`] : [])
  })
})

describe('trashing in the loupe', () => {
  test.each([
    // view, the item trashed → the loupe item and the selection afterwards
    ['loupe', 'the loupe item', [A], B, [B]],
    ['loupe', 'another item', [B], A, [A]],
    ['grid', 'the selected item', [A], null, []],
  ])('%s, trashing %s: the loupe item is also the selection', async (mode, _, trashedIds, loupe, selected) => {
    let live = [A, B]
    const s = setup({ routes: {
      '/api/photos/session/s1': () => ok(live.map((id) => rec(id))),
      [`PUT /api/photos/${A}`]: () => ((live = live.filter((x) => x !== A)), ok({})),
      [`PUT /api/photos/${B}`]: () => ((live = live.filter((x) => x !== B)), ok({})),
    } })
    await s.store.load('s1')
    if (mode === 'loupe') {
      s.store.setLoupe(A)
      s.store.enterLoupe()
    } else s.store.selectOne(A)
    s.store.requestTrash(trashedIds)
    await s.store.confirmTrash()
    expect(s.store.loupeId.value).toBe(mode === 'loupe' ? loupe : null)
    expect([...s.store.selectedIds.value]).toEqual(selected)
  })

  test('the last item trashed in the loupe: nothing to select', async () => {
    let live = [A]
    const s = setup({ routes: {
      '/api/photos/session/s1': () => ok(live.map((id) => rec(id))),
      [`PUT /api/photos/${A}`]: () => ((live = []), ok({})),
    } })
    await s.store.load('s1')
    s.store.setLoupe(A)
    s.store.enterLoupe()
    await s.store.trashPhotos([A])
    expect(s.store.selectedIds.value.size).toBe(0)
  })
})

describe('refreshDisplay', () => {
  test.each([
    ['a live item', false, 'GET /api/photos/session/s1/urls'],
    ['an item of the trash shown', true, 'GET /api/photos/session/s1/urls?trashed=true'],
  ])('covers %s: new signed addresses, a new local scan, the new poster version', async (_, inTrash, urlsPath) => {
    let n = 0
    const urls = () => ok({ urls: { [V]: { thumbUrl: `https://s/${++n}` } } })
    const s = setup({
      routes: {
        '/api/photos/session/s1': () => ok(inTrash ? [] : [rec(V, { media_type: 'video' })]),
        '/api/photos/session/s1?trashed=true': () => ok(inTrash ? [rec(V, { media_type: 'video', is_trashed: true })] : []),
        '/api/photos/session/s1/urls': urls,
        '/api/photos/session/s1/urls?trashed=true': urls,
      },
      local: () => ({ [V]: { ...noLocal, thumb: true } }),
    })
    await s.store.load('s1')
    await s.store.loadTrash('s1')
    expect(s.store.srcFor(V).thumb).toBe('vantel2-file://localhost/lib/' + V + '/thumb.jpg')
    s.videos.posterVersion.value = new Map([[V, 2]])
    s.log.length = 0
    await s.store.refreshDisplay([V])
    expect(s.log).toEqual([urlsPath, 'local_variants'])
    expect(s.store.srcFor(V).thumb).toBe('vantel2-file://localhost/lib/' + V + '/thumb.jpg?v=2')
    expect(s.store.srcFor(V).thumbAlt).toBe(`https://s/${n}`)
  })
})

describe('emptying the trash', () => {
  const trash = (...list: string[]) => () => ok(list.map((id) => rec(id, { is_trashed: true })))

  test('records first, then the files everywhere, then the trash, the sessions and the selection', async () => {
    let rows = [A, B]
    const s = setup({ routes: {
      '/api/photos/session/s1?trashed=true': () => trash(...rows)(),
      'DELETE /api/photos/session/s1/trash': () => ((rows = []), ok({ removed: 2, ids: [A, B] })),
    } })
    await s.store.load('s1')
    s.log.length = 0
    expect(await s.store.emptyTrash('s1')).toBe(2)
    expect(s.log).toEqual(['GET /api/photos/session/s1?trashed=true', 'GET /api/photos/session/s1/urls?trashed=true', 'local_variants',
      'resolveConfigs', 'DELETE /api/photos/session/s1/trash', 'delete_image_files', 'GET /api/photos/session/s1?trashed=true', 'sessions'])
    expect(s.host.calls.at(-1)?.args).toEqual({ uuids: [A, B], destDir: '/lib/', s3Configs: [config], accountPrefix: 'u1' })
    expect(s.store.trashed.value).toEqual([])
  })

  test('only the fetched ids the service says it removed lose their files', async () => {
    const s = setup({ routes: {
      '/api/photos/session/s1?trashed=true': trash(A, B, 'odd-id'),
      'DELETE /api/photos/session/s1/trash': () => ok({ removed: 2, ids: [A, 'odd-id', C] }),
    } })
    await s.store.load('s1')
    expect(await s.store.emptyTrash('s1')).toBe(2)
    expect(s.host.calls.find((c) => c.name === 'delete_image_files')?.args.uuids).toEqual([A])
  })

  test('a file failure keeps the records removed and reports it', async () => {
    let rows = [A]
    const s = setup({
      routes: { '/api/photos/session/s1?trashed=true': () => trash(...rows)(), 'DELETE /api/photos/session/s1/trash': () => ((rows = []), ok({ removed: 1, ids: [A] })) },
      deleteFiles: () => { throw new Error('Suppression cloud incomplète — les fichiers locaux ont été conservés. b: 403') },
    })
    await s.store.load('s1')
    const e = await s.store.emptyTrash('s1').catch((x: Error) => x)
    expect(String((e as Error).message).startsWith(FILES_NOT_DELETED)).toBe(true)
    expect((e as Error).message).toContain('Suppression cloud incomplète')
    expect(s.store.trashed.value).toEqual([])
    expect(s.fetchSessions).toHaveBeenCalled()
  })

  test.each([
    ['the destination list never loaded', (s: ReturnType<typeof setup>) => void (s.destinations.loaded.value = false), 'Liste des stockages indisponible'],
    ['no account', (s: ReturnType<typeof setup>) => void s.destinations.readyAccountPrefix.mockResolvedValue(null), 'Compte non chargé'],
    ['a refused credentials call', (s: ReturnType<typeof setup>) => void s.destinations.resolveConfigs.mockRejectedValue(new Error('Identifiants introuvables')), 'Identifiants introuvables'],
  ])('%s: fails with its text and deletes nothing', async (_name, arrange, text) => {
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': trash(A), 'DELETE /api/photos/session/s1/trash': () => ok({ removed: 1, ids: [A] }) } })
    await s.store.load('s1')
    arrange(s)
    await expect(s.store.emptyTrash('s1')).rejects.toThrow(text)
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
    expect(s.host.calls.some((c) => c.name === 'delete_image_files')).toBe(false)
  })

  test('a protected session answers 409: its text, no file touched', async () => {
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': trash(A),
      'DELETE /api/photos/session/s1/trash': () => ({ status: 409, body: { error: 'Cette séance est protégée contre la suppression' } }) } })
    await s.store.load('s1')
    await expect(s.store.emptyTrash('s1')).rejects.toThrow('Cette séance est protégée contre la suppression')
    expect(s.host.calls.some((c) => c.name === 'delete_image_files')).toBe(false)
    expect(ids(s.store.trashed.value)).toEqual([A])
  })

  test('an unreadable trash is not an empty one: it fails and the trash shown stays', async () => {
    let status = 200
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': () => (status === 200 ? trash(A)() : { status }) } })
    await s.store.load('s1')
    await s.store.loadTrash('s1')
    status = 500
    await expect(s.store.emptyTrash('s1')).rejects.toThrow('Contenu de la séance introuvable')
    expect(ids(s.store.trashed.value)).toEqual([A])
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
  })

  describe('files left by an emptying', () => {
    const LOCAL_LEFT = 'Fichiers locaux non supprimés : /lib/' + A
    const CLOUD_LEFT = 'Suppression cloud incomplète — les fichiers locaux ont été conservés. b : connexion impossible (timeout)'
    const held = (s: ReturnType<typeof setup>) => JSON.parse(s.storage.held.get(PENDING_FILE_DELETIONS_KEY) ?? '{}')

    /** A trash of A (photo) and V (video) that the service empties; the file step answers as `files` says, call by call. */
    function emptying(files: (string | null)[], storage = memoryStorage()) {
      let rows = [A, V]
      const answers = [...files]
      return setup({
        storage,
        routes: {
          '/api/photos/session/s1?trashed=true': () => ok(rows.map((id) => rec(id, { is_trashed: true, media_type: id === V ? 'video' : 'photo' }))),
          'DELETE /api/photos/session/s1/trash': () => {
            const ids = rows
            rows = []
            return ok({ removed: ids.length, ids })
          },
        },
        deleteFiles: () => {
          const failure = answers.shift() ?? null
          if (failure !== null) throw failure
          return 3
        },
      })
    }

    test.each([
      ['a destination failing', CLOUD_LEFT],
      ['local folders left after the cloud side went', LOCAL_LEFT],
    ])('%s: the text shows, never a success, and the ids are kept for this account', async (_what, text) => {
      const s = emptying([text])
      await s.store.load('s1')
      await expect(s.store.emptyTrash('s1')).rejects.toThrow(FILES_NOT_DELETED + text)
      expect(held(s)).toEqual({ u1: [{ id: A, media_type: 'photo' }, { id: V, media_type: 'video' }] })
      expect(s.store.pendingFiles.value.map((f) => f.id)).toEqual([A, V])
      expect(s.store.trashed.value).toEqual([])
      // What the destinations answer is checked again.
      expect(s.destinations.testAll).toHaveBeenCalledTimes(1)
    })

    // Each row: what the file step answers, call by call, over two emptyings
    // (the second is the retry, the trash being empty by then); the outcome
    // of the retry; what is still kept.
    test.each<[string, (string | null)[], string | number, string[]]>([
      ['the retry fails again: its text, the ids still kept', [CLOUD_LEFT, LOCAL_LEFT], FILES_NOT_DELETED + LOCAL_LEFT, [A, V]],
      ['the retry deletes them: answers their number, nothing kept', [CLOUD_LEFT, null], 2, []],
    ])('%s', async (_what, files, outcome, kept) => {
      const s = emptying(files)
      await s.store.load('s1')
      await s.store.emptyTrash('s1').catch(() => {})
      s.log.length = 0
      const retry = s.store.emptyTrash('s1')
      if (typeof outcome === 'string') await expect(retry).rejects.toThrow(outcome)
      else expect(await retry).toBe(outcome)
      // The retry asks for the kept ids' files and removes no record.
      expect(s.log.filter((l) => l.startsWith('DELETE') || l === 'delete_image_files')).toEqual(['delete_image_files'])
      expect(s.host.calls.filter((c) => c.name === 'delete_image_files').at(-1)?.args.uuids).toEqual([A, V])
      expect(s.store.pendingFiles.value.map((f) => f.id)).toEqual(kept)
      expect(s.storage.held.has(PENDING_FILE_DELETIONS_KEY)).toBe(kept.length > 0)
    })

    test('the next emptying deletes the files left first, then this trash; while they cannot go, no record goes', async () => {
      const storage = memoryStorage()
      createPendingFileDeletions(storage).add('u1', [{ id: C, media_type: 'photo' }])
      createPendingFileDeletions(storage).add('someone-else', [{ id: B, media_type: 'photo' }])
      const refused = emptying([CLOUD_LEFT], storage)
      await refused.store.load('s1')
      await expect(refused.store.emptyTrash('s1')).rejects.toThrow(FILES_NOT_DELETED + CLOUD_LEFT)
      expect(refused.log.some((l) => l.startsWith('DELETE'))).toBe(false)

      const s = emptying([null, null], storage)
      await s.store.load('s1')
      s.log.length = 0
      expect(await s.store.emptyTrash('s1')).toBe(3)
      expect(s.host.calls.filter((c) => c.name === 'delete_image_files').map((c) => c.args.uuids)).toEqual([[C], [A, V]])
      expect(s.log.indexOf('delete_image_files')).toBeLessThan(s.log.indexOf('DELETE /api/photos/session/s1/trash'))
      // Another account's ids stay for that account.
      expect(held(s)).toEqual({ 'someone-else': [{ id: B, media_type: 'photo' }] })
    })
  })

  test('an empty trash answers 0 without a DELETE; a plain browser removes the records only', async () => {
    const s = setup()
    expect(await s.store.emptyTrash('s1')).toBe(0)
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
    const b = setup({ desktop: false, routes: { '/api/photos/session/s1?trashed=true': trash(A), 'DELETE /api/photos/session/s1/trash': () => ok({ removed: 1, ids: [A] }) } })
    await b.store.load('s1')
    expect(await b.store.emptyTrash('s1')).toBe(1)
    expect(b.host.calls).toEqual([])
    expect(b.destinations.resolveConfigs).not.toHaveBeenCalled()
  })
})

describe('title', () => {
  test.each([
    ['blanks only', '   ', null],
    ['trimmed', '  Le bouquet ', 'Le bouquet'],
    ['300 characters', 'x'.repeat(300), 'x'.repeat(255)],
    ['a pair on the boundary', 'x'.repeat(254) + '😀' + 'y', 'x'.repeat(254)],
    ['a pair before the boundary', 'x'.repeat(253) + '😀' + 'y', 'x'.repeat(253) + '😀'],
  ])('cleanTitle: %s', (_name, text, want) => {
    expect(cleanTitle(text)).toBe(want)
  })

  test('sends the clean title; the current title sends nothing; a failure restores the former one', async () => {
    let status = 200
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]), [`PUT /api/photos/${A}`]: () => ({ status }) } })
    await s.store.load('s1')
    await s.store.setTitle(A, '  Avant ')
    expect(s.seen.some((r) => r.method === 'PUT')).toBe(false)
    await s.store.setTitle(A, '   ')
    expect(s.seen.at(-1)?.body).toEqual({ title: null })
    expect(s.store.photos.value[0].title).toBeNull()
    status = 500
    await expect(s.store.setTitle(A, 'Après')).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBeNull()
  })

  test('a request that cannot be sent restores the title too', async () => {
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]),
      [`PUT /api/photos/${A}`]: () => Promise.reject(new TypeError('Failed to fetch')) } })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await s.store.load('s1')
    await expect(s.store.setTitle(A, 'Après')).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBe('Avant')
    err.mockRestore()
  })

  test('a failed save does not undo a title typed after it', async () => {
    const first = deferred()
    let calls = 0
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]),
      [`PUT /api/photos/${A}`]: () => (++calls === 1 ? first.promise : ok({})) } })
    await s.store.load('s1')
    const failing = s.store.setTitle(A, 'Un')
    await s.store.setTitle(A, 'Deux')
    first.resolve({ status: 500 })
    await expect(failing).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBe('Deux')
  })
})

describe('move', () => {
  test('an empty list answers 0 without a request; a refusal fails with the service text; success reloads', async () => {
    let answer: Answer = { status: 404, body: { error: 'Séance introuvable' } }
    const s = setup({ routes: { 'POST /api/photos/move': () => answer } })
    await s.store.load('s1')
    expect(await s.store.movePhotos([], 's2')).toBe(0)
    expect(s.seen.some((r) => r.path === '/api/photos/move')).toBe(false)
    await expect(s.store.movePhotos([A], 's2')).rejects.toThrow('Séance introuvable')
    answer = { status: 500, body: 'x' }
    await expect(s.store.movePhotos([A], 's2')).rejects.toThrow('Déplacement impossible')
    answer = ok({ moved: 1 })
    s.log.length = 0
    expect(await s.store.movePhotos([A], 's2')).toBe(1)
    expect(s.seen.at(-3)?.body).toEqual({ photoIds: [A], sessionId: 's2' })
    expect(s.log).toEqual(['POST /api/photos/move', 'GET /api/photos/session/s1', 'local_variants', 'sessions'])
  })
})

describe('backup marks', () => {
  test('pending, unsaved, synced, and none before the destinations load', async () => {
    const s = setup()
    const p = photo(A)
    const v = photo(V, { media_type: 'video' })
    const state = (x: Photo) => s.store.backupOf(x).state
    expect(s.store.backupOf(p)).toEqual({ state: 'synced', copies: 1 })
    s.videos.failures.value = new Map([[V, 'Encodage impossible : x']])
    expect([state(p), state(v)]).toEqual(['synced', 'unsaved'])
    s.jobs.set(V, { stage: 'queued' })
    expect(state(v)).toBe('pending')
    s.importer.sessionsWithSyncFailures.value = new Set(['s1'])
    expect(state(p)).toBe('unsaved')
    Object.assign(s.importer, {})
    s.importer.busy.value = true
    s.importer.activeSessionId.value = 's1'
    s.importer.phase.value = 'syncing'
    expect(state(p)).toBe('pending')
    s.importer.phase.value = 'registering'
    expect(state(p)).toBe('unsaved')
    s.importer.sessionsWithSyncFailures.value = new Set()
    s.destinations.destinationCount.value = 0
    expect(s.store.backupOf(p)).toEqual({ state: 'unsaved', copies: 0 })
    s.destinations.loaded.value = false
    expect(state(p)).toBeNull()
  })

  test('an item a destination is known (or may be) to lack is not saved; a pending state still wins', () => {
    const s = setup()
    const state = (x: Photo) => s.store.backupOf(x).state
    s.lacking.add(A)
    expect(s.store.backupOf(photo(A))).toEqual({ state: 'unsaved', copies: 1 })
    expect(state(photo(B))).toBe('synced')
    s.importer.busy.value = true
    s.importer.activeSessionId.value = 's1'
    s.importer.phase.value = 'processing'
    expect(state(photo(A))).toBe('pending')
  })
})
