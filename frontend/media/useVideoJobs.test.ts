import { afterEach, describe, expect, test, vi } from 'vitest'
import { createFakeHost, type FakeHost } from '../shell/host-fake'
import {
  createVideoJobsStore,
  expectedRenditions,
  formatDuration,
  isVideo,
  itemKey,
  POSTER_NOT_IN_CLOUD,
  preferredRendition,
  recordedRenditions,
  type S3Config,
  type VideoRecord,
} from './useVideoJobs'

const ROOT = '/home/u/Images/VantelLibrary'
const cfg = (destId: string): S3Config => ({
  destId, endpoint: `https://${destId}.test`, bucket: `b-${destId}`, region: '', accessKeyId: 'AK', secretAccessKey: 'SK',
})

describe('helpers', () => {
  test.each([
    [undefined, '0:00'], [null, '0:00'], [0, '0:00'], [-5, '0:00'], [4500, '0:05'], [65_000, '1:05'],
    [599_400, '9:59'], [3_665_000, '1:01:05'], [36_000_000, '10:00:00'],
  ])('formatDuration(%s) = %s', (ms, text) => {
    expect(formatDuration(ms as number)).toBe(text)
  })

  test.each([
    ['1080,360,abc,0', [360, 1080]], ['', []], [null, []], [undefined, []], ['2160', [2160]], ['-360, 720', [720]],
  ])('recordedRenditions(%j) = %j', (text, list) => {
    expect(recordedRenditions({ video_renditions: text as string })).toEqual(list)
  })

  test.each([
    [1920, 1080, [360, 1080]], [2560, 1440, [360, 1080, 1440]], [3840, 2160, [360, 1080, 2160]],
    [1080, 1920, [360, 1080]], [4096, 2200, [360, 1080, 2160]], [320, 240, [240]], [3, 1, [2]],
    [1280, 432, [360, 432]], [1280, 400, [360]], [1920, 1295, [360, 1080]], [1920, 1296, [360, 1080, 1296]],
    [1280, 721, [360, 720]], [0, 1080, null], [undefined, 1080, null],
  ])('expectedRenditions(%s × %s) = %j', (width, height, list) => {
    expect(expectedRenditions({ width, height } as VideoRecord)).toEqual(list)
  })

  test.each([
    [[], null], [[360, 720], 720], [[360, 1080, 2160], 1080], [[2160, 360], 2160],
  ])('preferredRendition(%j) = %s', (list, h) => {
    expect(preferredRendition(list)).toBe(h)
  })

  test('isVideo and item keys', () => {
    expect(isVideo({ media_type: 'video' })).toBe(true)
    expect(isVideo({ media_type: 'photo' })).toBe(false)
    expect(itemKey('u1', 'm1', 3, 'web.jpg')).toBe('u1/m1/v3/web.jpg')
    expect(itemKey('', 'm1', 3, 'web.jpg')).toBe('m1/v3/web.jpg')
  })
})

const flush = () => new Promise<void>((r) => setTimeout(r, 0))

function setup(opts: { configs?: S3Config[]; isDesktop?: boolean; commands?: FakeHost['commands']; prefix?: string | null } = {}) {
  const host = createFakeHost({
    isDesktop: opts.isDesktop,
    commands: {
      encode_videos: () => null,
      start_s3_sync: () => null,
      set_video_poster: () => null,
      repair_s3_sync: () => 3,
      ...(opts.commands ?? {}),
    },
  })
  const puts: { path: string; body: unknown }[] = []
  const apiFetch = vi.fn(async (path: string, init?: { body?: string | null }) => {
    puts.push({ path, body: JSON.parse(init?.body ?? 'null') })
    return new Response('{}', { status: 200 })
  })
  const resolveConfigs = vi.fn(async () => opts.configs ?? [cfg('d1')])
  const store = createVideoJobsStore({
    host, apiFetch, cacheDir: async () => ROOT, resolveConfigs, accountPrefix: () => ('prefix' in opts ? opts.prefix! : 'u1'),
  })
  const calls = (name: string) => host.calls.filter((c) => c.name === name).map((c) => c.args)
  return { host, store, puts, apiFetch, resolveConfigs, calls }
}

const entry = (id: string, renditions?: number[]) => ({ id, version: 2, sessionId: 's1', ...(renditions ? { renditions } : {}) })
const done = (destId: string, uuid: string, ok = true, error: string | null = null) =>
  ({ destId, bucket: `b-${destId}`, uuid, ok, error, batch: 'video' })

afterEach(() => vi.restoreAllMocks())

describe('job state machine', () => {
  test('queued → encoding → uploading on two destinations → removed, then the new list is saved', async () => {
    const { host, store, puts, calls } = setup({ configs: [cfg('d1'), cfg('d2')] })
    await store.enqueue([entry('m1', []), entry('m1', [])])
    expect(calls('encode_videos')).toEqual([{ uuids: ['m1'], destDir: ROOT }])
    expect(store.jobOf('m1')).toEqual({ stage: 'queued', percent: 0, sessionId: 's1' })
    expect(store.statusLabel('m1')).toBe('En attente d’encodage')
    expect(store.sessionBusy('s1')).toBe(true)

    host.emit('video-encode-progress', { uuid: 'm1', height: 1080, percent: 42 })
    expect(store.statusLabel('m1')).toBe('Encodage 1080p · 42 %')

    host.emit('video-encoded', { uuid: 'm1', renditions: [1080, 360] })
    await flush()
    expect(store.jobOf('m1')).toEqual({ stage: 'uploading', percent: 0, sessionId: 's1' })
    expect(store.statusLabel('m1')).toBe('Envoi…')
    expect(calls('start_s3_sync')).toEqual([{
      uuids: ['m1'], destDir: ROOT, s3Configs: [cfg('d1'), cfg('d2')], accountPrefix: 'u1', version: 2, batch: 'video',
    }])

    host.emit('s3-upload-bytes', { destId: 'd1', uuid: 'm1', file: 'video_1080.mp4', sent: 50, total: 150 })
    expect(store.statusLabel('m1')).toBe('Envoi · 33 %')
    host.emit('s3-sync-progress', { ...done('d1', 'm1'), batch: 'import' })
    host.emit('s3-sync-progress', done('d1', 'm1'))
    host.emit('s3-sync-progress', done('d1', 'm1'))
    expect(store.jobOf('m1')?.stage).toBe('uploading')
    host.emit('s3-sync-progress', done('d2', 'm1'))
    await flush()
    expect(store.jobOf('m1')).toBeNull()
    expect(store.statusLabel('m1')).toBeNull()
    expect(store.sessionBusy('s1')).toBe(false)
    expect(puts).toEqual([{ path: '/api/photos/m1', body: { videoRenditions: [360, 1080] } }])
  })

  test.each([null, ''])('no account known (prefix %j): the upload fails with its text, nothing is sent to the whole bucket', async (prefix) => {
    const { host, store, calls } = setup({ prefix })
    await store.enqueue([entry('m1', [])])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360] })
    await flush()
    expect(calls('start_s3_sync')).toEqual([])
    expect(store.jobOf('m1')).toBeNull()
    expect(store.failures.value.get('m1')).toBe('Compte non chargé')
    // A new poster is kept locally; no repair names keys outside the account.
    await expect(store.setPoster({ id: 'm1', version: 1 }, { atMs: 0 }, null)).rejects.toThrow('Compte non chargé')
    expect(calls('repair_s3_sync')).toEqual([])
  })

  test('resume queues a video missing a recorded rendition; an equal encoded list is not saved', async () => {
    const { host, store, puts, calls } = setup()
    const records: VideoRecord[] = [
      { id: 'm1', version: 4, session_id: 's1', media_type: 'video', width: 1920, height: 1080, video_renditions: '360,1080' },
      { id: 'm2', version: 1, session_id: 's1', media_type: 'video', width: 1920, height: 1080, video_renditions: '360,1080' },
      { id: 'm3', version: 1, session_id: 's1', media_type: 'video', width: 1920, height: 1080, video_renditions: null },
      { id: 'p1', version: 1, session_id: 's1', media_type: 'photo', width: 1920, height: 1080 },
      { id: 'm4', version: 1, session_id: 's1', media_type: 'video', width: 1920, height: 1080, video_renditions: '360' },
    ]
    const lv = (videos: number[], original: string | null = 'original.mov') =>
      ({ thumb: true, preview: true, web: true, videos, videoOriginal: original })
    await store.resume(records, { m1: lv([360]), m2: lv([360, 1080]), m3: lv([]), p1: lv([]), m4: lv([], null) })
    expect(calls('encode_videos')).toEqual([{ uuids: ['m1', 'm3'], destDir: ROOT }])

    host.emit('video-encoded', { uuid: 'm1', renditions: [360, 1080] })
    await flush()
    expect(calls('start_s3_sync')[0].version).toBe(4)
    host.emit('s3-sync-progress', done('d1', 'm1'))
    await flush()
    expect(store.jobOf('m1')).toBeNull()
    expect(puts).toEqual([])

    // The record listed nothing: after a clean upload the encoded list is saved.
    host.emit('video-encoded', { uuid: 'm3', renditions: [360, 1080] })
    await flush()
    host.emit('s3-sync-progress', done('d1', 'm3'))
    await flush()
    expect(puts).toEqual([{ path: '/api/photos/m3', body: { videoRenditions: [360, 1080] } }])

    // A video with a recorded failure is left alone by resume.
    host.emit('video-encode-error', { uuid: 'm2', error: 'x' })
    await store.resume(records, { m2: lv([]) })
    expect(calls('encode_videos')).toHaveLength(1)
  })

  test('with no destination the job ends after encoding and nothing is saved', async () => {
    const { host, store, puts, calls } = setup({ configs: [] })
    await store.enqueue([entry('m1', [360])])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360, 1080] })
    await flush()
    expect(store.jobOf('m1')).toBeNull()
    expect(store.failures.value.size).toBe(0)
    expect(calls('start_s3_sync')).toEqual([])
    expect(puts).toEqual([])
  })

  test('a destination whose client fails ends the wait of every uploading video for it', async () => {
    const { host, store, puts } = setup({ configs: [cfg('d1'), cfg('d2')] })
    await store.enqueue([entry('m1', []), entry('m2', [])])
    await store.enqueue([entry('m3', [])])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360] })
    host.emit('video-encoded', { uuid: 'm2', renditions: [360] })
    await flush()
    host.emit('s3-sync-progress', done('d2', 'm2'))

    // Another batch's error changes nothing.
    host.emit('s3-dest-sync-error', { destId: 'd1', bucket: 'b-d1', error: 'autre', batch: 'import' })
    expect(store.jobOf('m1')?.stage).toBe('uploading')

    host.emit('s3-dest-sync-error', { destId: 'd1', bucket: 'b-d1', error: 'Invalid endpoint: nope', batch: 'video' })
    // m2 had only d1 left: done, with the failure.
    expect(store.jobOf('m2')).toBeNull()
    expect(store.failures.value.get('m2')).toBe('Invalid endpoint: nope')
    expect(store.statusLabel('m2')).toBe('Échec — voir l’inspecteur')
    // m1 still waits for d2; m3 is not uploading and keeps its job without a failure.
    expect(store.jobOf('m1')?.stage).toBe('uploading')
    expect(store.failures.value.get('m1')).toBe('Invalid endpoint: nope')
    expect(store.jobOf('m3')?.stage).toBe('queued')
    expect(store.failures.value.has('m3')).toBe(false)

    host.emit('s3-sync-progress', done('d2', 'm1'))
    await flush()
    expect(store.jobOf('m1')).toBeNull()
    expect(puts).toEqual([])
  })

  test('failed uploads: the text of the last failing destination, else the fallback', async () => {
    const { host, store, puts } = setup({ configs: [cfg('d1'), cfg('d2')] })
    await store.enqueue([entry('m1', [])])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360] })
    await flush()
    host.emit('s3-sync-progress', done('d1', 'm1', false, null))
    expect(store.failures.value.get('m1')).toBe('Envoi cloud en échec')
    host.emit('s3-sync-progress', done('d2', 'm1', false, 'Service error (HTTP 403): denied'))
    await flush()
    expect(store.failures.value.get('m1')).toBe('Service error (HTTP 403): denied')
    expect(store.jobOf('m1')).toBeNull()
    expect(puts).toEqual([])
  })

  test('encode failure, then a new enqueue clears it', async () => {
    const { host, store } = setup()
    await store.enqueue([entry('m1')])
    host.emit('video-encode-error', { uuid: 'm1', error: 'encodage 360p échoué : bad' })
    expect(store.jobOf('m1')).toBeNull()
    expect(store.failures.value.get('m1')).toBe('Encodage impossible : encodage 360p échoué : bad')
    expect(store.statusLabel('m1')).toBe('Échec — voir l’inspecteur')
    await store.enqueue([entry('m1')])
    expect(store.failures.value.has('m1')).toBe(false)
    expect(store.statusLabel('m1')).toBe('En attente d’encodage')
  })

  test('failed commands become the videos’ failures', async () => {
    const { host, store } = setup({
      commands: {
        encode_videos: () => { throw 'Identifiant de photo invalide : ../x' },
        start_s3_sync: () => { throw new Error('invalid args `s3Configs` for command `start_s3_sync`: boom') },
      },
    })
    await expect(store.enqueue([entry('a'), entry('b')])).resolves.toBeUndefined()
    expect([...store.failures.value]).toEqual([
      ['a', 'Identifiant de photo invalide : ../x'], ['b', 'Identifiant de photo invalide : ../x'],
    ])
    expect(store.jobs.value.size).toBe(0)

    host.commands.encode_videos = () => null
    await store.enqueue([entry('c')])
    host.emit('video-encoded', { uuid: 'c', renditions: [360] })
    await flush()
    expect(store.failures.value.get('c')).toBe('invalid args `s3Configs` for command `start_s3_sync`: boom')
    expect(store.jobOf('c')).toBeNull()
  })

  test('a failing resolveConfigs fails the video instead of leaving it queued', async () => {
    const { host, store, resolveConfigs } = setup()
    resolveConfigs.mockRejectedValueOnce(new Error('Identifiants introuvables'))
    await store.enqueue([entry('m1')])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360] })
    await flush()
    expect(store.jobOf('m1')).toBeNull()
    expect(store.failures.value.get('m1')).toBe('Identifiants introuvables')
  })

  test('reset forgets everything and drops late answers', async () => {
    const { host, store, calls } = setup()
    await store.enqueue([entry('m1')])
    host.emit('video-encoded', { uuid: 'm1', renditions: [360] })
    store.reset()
    await flush()
    expect(store.jobs.value.size).toBe(0)
    expect(calls('start_s3_sync')).toEqual([])
    host.emit('video-encode-progress', { uuid: 'm1', height: 360, percent: 5 })
    expect(store.jobOf('m1')).toBeNull()
  })

  test('a plain browser does nothing', async () => {
    const { host, store } = setup({ isDesktop: false })
    await store.enqueue([entry('m1')])
    await store.resume([{ id: 'm1', media_type: 'video', width: 10, height: 10 }], {
      m1: { thumb: false, preview: false, web: false, videos: [], videoOriginal: 'original.mp4' },
    })
    await store.setPoster({ id: 'm1', version: 1 }, { atMs: 0 }, null)
    expect(host.calls).toEqual([])
    expect(store.jobs.value.size).toBe(0)
  })
})

describe('setPoster', () => {
  test('a frame: rounded time, every destination tried, the warning when one missed files', async () => {
    const answers = [3, 2]
    const { store, calls } = setup({ configs: [cfg('d1'), cfg('d2')], commands: { repair_s3_sync: () => answers.shift() } })
    await expect(store.setPoster({ id: 'm1', version: 3 }, { atMs: 1234.6, url: 'https://x/v.mp4' }, null))
      .rejects.toThrow(POSTER_NOT_IN_CLOUD)
    expect(calls('set_video_poster')).toEqual([
      { uuid: 'm1', destDir: ROOT, atMs: 1235, url: 'https://x/v.mp4', imagePath: null, watermark: null },
    ])
    const keys = ['u1/m1/v3/thumb.jpg', 'u1/m1/v3/preview.jpg', 'u1/m1/v3/web.jpg']
    expect(calls('repair_s3_sync')).toEqual([
      { missingFiles: keys, destDir: ROOT, s3Config: cfg('d1'), accountPrefix: 'u1' },
      { missingFiles: keys, destDir: ROOT, s3Config: cfg('d2'), accountPrefix: 'u1' },
    ])
    expect(store.posterVersion.value.get('m1')).toBe(1)
  })

  test('an image file, a negative time, and failures', async () => {
    const { host, store, calls } = setup()
    const wm = { enabled: true, text: '© Moi' } as never
    await store.setPoster({ id: 'm1', version: 1 }, { imagePath: '/tmp/p.png' }, wm)
    await store.setPoster({ id: 'm1', version: 1 }, { atMs: -40 }, null)
    expect(calls('set_video_poster')).toEqual([
      { uuid: 'm1', destDir: ROOT, atMs: null, url: null, imagePath: '/tmp/p.png', watermark: wm },
      { uuid: 'm1', destDir: ROOT, atMs: 0, url: null, imagePath: null, watermark: null },
    ])
    expect(store.posterVersion.value.get('m1')).toBe(2)

    host.commands.set_video_poster = () => { throw 'aucune source vidéo (ni locale, ni dans le cloud)' }
    await expect(store.setPoster({ id: 'm1', version: 1 }, { atMs: 0 }, null))
      .rejects.toThrow('aucune source vidéo (ni locale, ni dans le cloud)')
    expect(store.posterVersion.value.get('m1')).toBe(2)

    host.commands.set_video_poster = () => null
    host.commands.repair_s3_sync = () => { throw 'Service error (HTTP 500): oops' }
    await expect(store.setPoster({ id: 'm1', version: 1 }, { atMs: 0 }, null)).rejects.toThrow('Service error (HTTP 500): oops')
    expect(store.posterVersion.value.get('m1')).toBe(3)
  })
})
