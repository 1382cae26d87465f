import { afterEach, describe, expect, test, vi } from 'vitest'
import { createApi } from '../../shell/api'
import { createFakeHost } from '../../shell/host-fake'
import { createCoversStore } from './useCovers'

type Reply = () => Response | Promise<Response>

function setup(desktop: boolean, local: string[] = ['/lib/abc/thumb.jpg']) {
  let token: string | null = 't'
  const requests: string[] = []
  let reply: Reply = () => Response.json({ covers: {} })
  const fetchFake = async (url: string | URL | Request) => {
    requests.push(String(url))
    return reply()
  }
  const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => 'https://api.test', token: () => token, events: new EventTarget() })
  const host = createFakeHost({
    isDesktop: desktop,
    services: {
      'fs.exists': ({ path }) => {
        if (path === '/lib/boom/thumb.jpg') throw new Error('outside the scopes')
        return local.includes(String(path))
      },
    },
  })
  const store = createCoversStore({ api, host, token: () => token, libraryRoot: async () => '/lib/' })
  return {
    store, requests, host,
    exists: () => host.calls.filter((c) => c.name === 'fs.exists').map((c) => c.args.path),
    answer: (r: Reply) => (reply = r),
    covers: (covers: unknown) => (reply = () => Response.json({ covers })),
    setToken: (t: string | null) => (token = t),
  }
}

afterEach(() => vi.restoreAllMocks())

describe('covers', () => {
  test('desktop: the local thumb when it exists (even with an empty address), else the service address; neither: dropped', async () => {
    const s = setup(true)
    s.covers({
      s1: [{ id: 'ABC', thumbUrl: '' }, { id: 'def', thumbUrl: 'https://api.test/files/d' }, { id: 'ghi', thumbUrl: '' }],
      s2: [{ id: 'boom', thumbUrl: 'https://api.test/files/b' }, { id: 'none' }],
    })
    await s.store.fetchCovers()
    expect(s.requests).toEqual(['https://api.test/api/sessions/covers?count=4'])
    expect(s.store.coversFor('s1')).toEqual(['vantel2-file://localhost/lib/abc/thumb.jpg', 'https://api.test/files/d'])
    expect(s.store.coversFor('s2')).toEqual(['https://api.test/files/b'])
    expect(s.store.coversFor('absent')).toEqual([])
  })

  test('a cover id that is not a media folder name never reaches the file check', async () => {
    const s = setup(true)
    s.covers({ s1: [{ id: '../etc', thumbUrl: 'https://api.test/a' }, { id: 'a/b', thumbUrl: '' }, { id: '', thumbUrl: '' }, { id: 'ok-1', thumbUrl: '' }] })
    await s.store.fetchCovers(6)
    expect(s.exists()).toEqual(['/lib/ok-1/thumb.jpg'])
    expect(s.store.coversFor('s1')).toEqual(['https://api.test/a'])
    expect(s.requests[0]).toBe('https://api.test/api/sessions/covers?count=6')
  })

  test('plain browser: the service addresses in order, empty ones dropped, no file check', async () => {
    const s = setup(false)
    s.covers({ s1: [{ id: 'abc', thumbUrl: 'https://api.test/a' }, { id: 'b', thumbUrl: '' }, { id: 'c', thumbUrl: 'https://api.test/c' }] })
    await s.store.fetchCovers()
    expect(s.store.coversFor('s1')).toEqual(['https://api.test/a', 'https://api.test/c'])
    expect(s.exists()).toEqual([])
  })

  test('an answer without covers empties the map; one missing a session drops that session', async () => {
    const s = setup(false)
    s.covers({ s1: [{ id: 'a', thumbUrl: 'https://api.test/a' }], s2: [{ id: 'b', thumbUrl: 'https://api.test/b' }] })
    await s.store.fetchCovers()
    s.covers({ s2: [{ id: 'b', thumbUrl: 'https://api.test/b' }] })
    await s.store.fetchCovers()
    expect(Object.keys(s.store.covers.value)).toEqual(['s2'])
    s.answer(() => Response.json({}))
    await s.store.fetchCovers()
    expect(s.store.covers.value).toEqual({})
  })

  test.each([
    ['refused', () => Response.json({ error: 'x' }, { status: 500 }), false],
    ['not JSON', () => new Response('<html>'), true],
    ['network failure', () => Promise.reject(new TypeError('fetch failed')), true],
  ])('%s: the covers stay as they were', async (_what, reply, logged) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = setup(false)
    s.covers({ s1: [{ id: 'a', thumbUrl: 'https://api.test/a' }] })
    await s.store.fetchCovers()
    s.answer(reply)
    await s.store.fetchCovers()
    expect(s.store.coversFor('s1')).toEqual(['https://api.test/a'])
    expect(s.store.loading.value).toBe(false)
    expect(err.mock.calls.some((c) => c[0] === 'fetchCovers error:')).toBe(logged)
  })

  test('loading while a fetch runs; the latest fetch started wins over an older, slower one', async () => {
    const s = setup(false)
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    s.answer(async () => {
      await held
      return Response.json({ covers: { s1: [{ id: 'old', thumbUrl: 'https://api.test/old' }] } })
    })
    const older = s.store.fetchCovers()
    expect(s.store.loading.value).toBe(true)
    s.covers({ s1: [{ id: 'new', thumbUrl: 'https://api.test/new' }] })
    await s.store.fetchCovers()
    release()
    await older
    expect(s.store.coversFor('s1')).toEqual(['https://api.test/new'])
    expect(s.store.loading.value).toBe(false)
  })

  test('an answer for another sign-in is dropped; reset empties', async () => {
    const s = setup(false)
    s.covers({ s1: [{ id: 'a', thumbUrl: 'https://api.test/a' }] })
    await s.store.fetchCovers()
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    s.answer(async () => {
      await held
      return Response.json({ covers: { other: [{ id: 'x', thumbUrl: 'https://api.test/x' }] } })
    })
    const late = s.store.fetchCovers()
    s.store.reset()
    s.setToken('t2')
    release()
    await late
    expect(s.store.covers.value).toEqual({})
  })
})
