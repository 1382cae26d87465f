import { describe, expect, test, vi } from 'vitest'
import type { LocalVariants } from '../../media/useVideoJobs'
import { pickVideoUrl, URLS_FRESH_MS } from './photoSources'
import { A, B, C, V, rec, ok, noLocal, setup } from './photosTestStore'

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
