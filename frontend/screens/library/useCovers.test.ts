import { describe, expect, test } from 'vitest'
import { createApi } from '../../shell/api'
import { createFakeHost } from '../../shell/host-fake'
import { createCoversStore } from './useCovers'

function setup(desktop: boolean, status = 200) {
  let token: string | null = 't'
  const requests: string[] = []
  const fetchFake = async (url: string | URL | Request) => {
    requests.push(String(url))
    if (status !== 200) return Response.json({ error: 'x' }, { status })
    return Response.json({ covers: { s1: [{ id: 'ABC', thumbUrl: 'https://api.test/files/a' }, { id: 'def', thumbUrl: 'https://api.test/files/d' }] } })
  }
  const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => 'https://api.test', token: () => token, events: new EventTarget() })
  const host = createFakeHost({ isDesktop: desktop, services: { 'fs.exists': ({ path }) => path === '/lib/abc/thumb.jpg' } })
  const store = createCoversStore({ api, host, token: () => token, libraryRoot: async () => '/lib/' })
  return { store, requests, host, setToken: (t: string | null) => (token = t), setStatus: (s: number) => (status = s) }
}

describe('covers', () => {
  test('desktop: the local thumb when it exists, else the service address', async () => {
    const s = setup(true)
    await s.store.fetchCovers(4)
    expect(s.requests[0]).toBe('https://api.test/api/sessions/covers?count=4')
    expect(s.store.coversFor('s1')).toEqual(['vantel2-file://localhost/lib/abc/thumb.jpg', 'https://api.test/files/d'])
    expect(s.store.coversFor('none')).toEqual([])
  })

  test('plain browser: the service addresses; a failed status keeps the old covers; reset empties', async () => {
    const s = setup(false)
    await s.store.fetchCovers(4)
    expect(s.store.coversFor('s1')).toEqual(['https://api.test/files/a', 'https://api.test/files/d'])
    s.setStatus(500)
    await s.store.fetchCovers(4)
    expect(s.store.coversFor('s1')).toHaveLength(2)
    s.store.reset()
    expect(s.store.coversFor('s1')).toEqual([])
  })
})
