import { describe, expect, test, vi } from 'vitest'
import { createApi, publicUrl, readError, seg, SERVICE_UNREACHABLE, UNAUTHORIZED_EVENT } from './api'

function setup(token: string | null, status = 200, body = '{}') {
  const calls: { url: string; init: RequestInit }[] = []
  const fetchFake = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    calls.push({ url: String(url), init: init ?? {} })
    return new Response(body, { status })
  })
  const events = new EventTarget()
  const fired = vi.fn()
  events.addEventListener(UNAUTHORIZED_EVENT, fired)
  let held = token
  const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => 'https://api.test', token: () => held, events })
  return { api, calls, fired, setToken: (t: string | null) => (held = t) }
}

describe('apiFetch', () => {
  test('a GET without a body carries no Content-Type; the token is attached', async () => {
    const { api, calls } = setup('tok')
    await api.apiFetch('/api/sessions')
    expect(calls[0].url).toBe('https://api.test/api/sessions')
    expect(calls[0].init.method).toBe('GET')
    expect(calls[0].init.headers).toEqual({ Authorization: 'Bearer tok' })
    expect(calls[0].init.body).toBeUndefined()
  })

  test('a body gets the JSON content type unless the caller set one', async () => {
    const { api, calls } = setup(null)
    await api.apiFetch('/api/x', { method: 'POST', body: '{}' })
    await api.apiFetch('/api/x', { method: 'POST', body: 'a', headers: { 'Content-Type': 'text/plain' } })
    await api.apiFetch('/api/x', { method: 'POST', body: null })
    expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json' })
    expect(calls[0].init.body).toBe('{}')
    expect(calls[1].init.headers).toEqual({ 'Content-Type': 'text/plain' })
    expect(calls[2].init.headers).toEqual({})
  })

  test('signed out, no Authorization is sent and the caller’s is replaced when signed in', async () => {
    const { api, calls, setToken } = setup(null)
    await api.apiFetch('/api/x', { headers: { Authorization: 'Bearer mine' } })
    expect(calls[0].init.headers).toEqual({ Authorization: 'Bearer mine' })
    setToken('held')
    await api.apiFetch('/api/x', { headers: { authorization: 'Bearer mine' } })
    expect(calls[1].init.headers).toEqual({ Authorization: 'Bearer held' })
  })

  test.each([
    ['/api/auth/me', 'tok', 401, true],
    ['/api/sessions/abc', 'tok', 401, true],
    ['/api/auth/login', 'tok', 401, false],
    ['/api/auth/login?x=1', 'tok', 401, false],
    ['/api/auth/me', null, 401, false],
    ['/api/auth/me', 'tok', 403, false],
    ['/api/auth/me', 'tok', 500, false],
  ])('%s with token %s answering %s: event %s', async (path, token, status, fires) => {
    const { api, fired } = setup(token, status)
    const res = await api.apiFetch(path)
    expect(res.status).toBe(status)
    expect(fired).toHaveBeenCalledTimes(fires ? 1 : 0)
  })

  test('the token a request carried is recorded on its answer', async () => {
    const { api, setToken } = setup('first')
    const a = await api.apiFetch('/api/x')
    setToken(null)
    const b = await api.apiFetch('/api/x')
    expect(api.tokenOf(a)).toBe('first')
    expect(api.tokenOf(b)).toBeNull()
  })

  test.each([
    ['chromium', new TypeError('Failed to fetch')],
    ['WebKit', new TypeError('Load failed')],
    ['Node', new TypeError('fetch failed')],
    ['an abort', new DOMException('The operation was aborted.', 'AbortError')],
  ])('a request that cannot be sent (%s) fails with the one French text, the cause kept', async (_, thrown) => {
    const api = createApi({
      fetch: (async () => { throw thrown }) as typeof fetch,
      baseUrl: () => '', token: () => 't', events: new EventTarget(),
    })
    const failure = await api.apiFetch('/api/x').catch((e: Error) => e)
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).toBe(SERVICE_UNREACHABLE)
    expect((failure as Error).message).toBe('Service injoignable — vérifiez la connexion')
    expect((failure as Error).cause).toBe(thrown)
  })

  test('keep-alive is asked only when the caller asks for it', async () => {
    const { api, calls } = setup('tok')
    await api.apiFetch('/api/site', { method: 'PUT', body: '{}', keepalive: true })
    await api.apiFetch('/api/site', { method: 'PUT', body: '{}' })
    expect(calls.map((c) => c.init.keepalive)).toEqual([true, undefined])
  })
})

describe('readError', () => {
  test.each([
    ['{"error":"Nom requis"}', 'Nom requis'],
    ['{"error":""}', ''],
    ['{"error":null}', 'repli'],
    ['{"message":"x"}', 'repli'],
    ['null', 'repli'],
    ['', 'repli'],
    ['<html><body>502</body></html>', 'repli'],
    ['[1,2]', 'repli'],
  ])('%s → %s', async (body, out) => {
    expect(await readError(new Response(body, { status: 400 }), 'repli')).toBe(out)
  })

  test('a body already read gives the fallback', async () => {
    const res = new Response('{"error":"x"}', { status: 400 })
    await res.text()
    expect(await readError(res, 'repli')).toBe('repli')
  })
})

test.each([
  ['alice', 'mariage-2025', 'https://v.test/alice/mariage-2025'],
  ['a/b', '?x=1', 'https://v.test/a/b/?x=1'],
  ['é', '%20', 'https://v.test/é/%20'],
])('publicUrl(%s, %s) inserts the segments as they are', (a, d, out) => {
  expect(publicUrl(a, d, 'https://v.test')).toBe(out)
})

describe('seg', () => {
  test.each([
    ['abc-123', 'abc-123'],
    ['a/b', 'a%2Fb'],
    ['x?y=1', 'x%3Fy%3D1'],
    ['a#b', 'a%23b'],
    ['a..b', 'a..b'],
    ['%2e%2e', '%252e%252e'],
  ])('%s → %s', (id, out) => expect(seg(id)).toBe(out))

  test.each(['.', '..', ''])('%j is refused', (id) => expect(() => seg(id)).toThrow('Identifiant invalide'))
})
