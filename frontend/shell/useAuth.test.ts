import { describe, expect, test, vi } from 'vitest'
import { createApi, UNAUTHORIZED_EVENT } from './api'
import { createFakeHost } from './host-fake'
import { createTokenSlot, type TokenBackend } from './token'
import { createAuthStore, deepLinkToken, DEEP_LINK_WINDOW_MS, initials, readUser } from './useAuth'

type Answer = (path: string, init: RequestInit) => Response | Promise<Response>

function setup(opts: { desktop?: boolean; token?: string | null } = {}) {
  const stored: { value: string | null } = { value: opts.token ?? null }
  const backend: TokenBackend = {
    read: async () => stored.value,
    write: async (t) => void (stored.value = t),
    remove: async () => void (stored.value = null),
  }
  const slot = createTokenSlot(backend)
  if (opts.token) slot.set(opts.token)
  const host = createFakeHost({ isDesktop: opts.desktop ?? true, services: { 'opener.open': () => undefined } })
  const events = new EventTarget()
  const requests: { path: string; method: string; auth: string | null; body?: string }[] = []
  let answer: Answer = () => Response.json({ id: 'u1', name: 'Anne Martin', email: 'a@x.test', watermark_config: null })
  const fetchFake = async (url: string | URL | Request, init: RequestInit = {}) => {
    const path = String(url).replace('https://api.test', '')
    const headers = (init.headers ?? {}) as Record<string, string>
    requests.push({ path, method: init.method ?? 'GET', auth: headers.Authorization ?? null, body: init.body as string })
    return answer(path, init)
  }
  const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => 'https://api.test', token: () => slot.current(), events })
  let clock = 1_000_000
  const resets = vi.fn()
  const auth = createAuthStore({ api, host, slot, events, now: () => clock, onSignOut: resets })
  auth.installUnauthorizedListener()
  return {
    auth, host, slot, stored, requests, events, resets,
    answer: (a: Answer) => (answer = a),
    tick: (ms: number) => (clock += ms),
    flush: () => new Promise((r) => setTimeout(r, 0)),
  }
}

describe('user record and initials', () => {
  test.each([
    ['{"enabled":true,"text":"©"}', { enabled: true, text: '©' }],
    ['pas du json', null],
    [null, null],
  ])('watermark_config %s', (raw, want) => {
    expect(readUser({ id: '1', watermark_config: raw }).watermark_config).toEqual(want)
  })
  test.each([
    ['Anne Martin', 'AM'], ['  élise   du  pont ', 'ÉD'], ['Zoé', 'Z'], ['', '?'], ['   ', '?'], [null, '?'],
  ])('initials of %j', (name, want) => expect(initials(name)).toBe(want))
})

describe('deep links', () => {
  test.each([
    ['vantel2://auth?token=abc', 'abc'],
    ['vantel2://auth/?token=a%2Bb%20c', 'a+b c'],
    ['vantel2://auth?other=1', null],
    ['vantel2://auth?token=', null],
    ['vantel2://authx?token=abc', null],
    ['vantel2://other?token=abc', null],
    ['https://auth?token=abc', null],
    [42, null],
  ])('%j gives %j', (url, want) => expect(deepLinkToken(url)).toBe(want))

  test('accepted only while signed out and within ten minutes of opening the sign-in page', async () => {
    const s = setup()
    s.auth.listenForDeepLink()
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=early' })
    expect(s.slot.current()).toBeNull()
    await s.auth.openLoginInBrowser()
    expect(s.host.calls.at(-1)).toEqual({ kind: 'service', name: 'opener.open', args: { url: 'https://api.test/auth' } })
    s.tick(DEEP_LINK_WINDOW_MS + 1)
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=late' })
    expect(s.slot.current()).toBeNull()
    await s.auth.openLoginInBrowser()
    s.tick(60_000)
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=good' })
    expect(s.slot.current()).toBe('good')
    await s.flush()
    expect(s.requests.at(-1)).toMatchObject({ path: '/api/auth/me', auth: 'Bearer good' })
    expect(s.auth.user.value?.name).toBe('Anne Martin')
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=other' })
    expect(s.slot.current()).toBe('good')
  })

  test('one opening of the sign-in page takes one link', async () => {
    const s = setup()
    s.auth.listenForDeepLink()
    await s.auth.openLoginInBrowser()
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=one' })
    s.auth.logout()
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=two' })
    expect(s.slot.current()).toBeNull()
  })

  test('a failed opener raises and opens no window for links', async () => {
    const s = setup()
    s.host.services['opener.open'] = () => { throw new Error('no browser') }
    await expect(s.auth.openLoginInBrowser()).rejects.toBe('no browser')
    s.auth.listenForDeepLink()
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=x' })
    expect(s.slot.current()).toBeNull()
  })

  test('a plain browser does not subscribe', () => {
    const s = setup({ desktop: false })
    s.auth.listenForDeepLink()
    s.host.emit('host:deep-link', { url: 'vantel2://auth?token=x' })
    expect(s.slot.current()).toBeNull()
  })
})

describe('sign-in', () => {
  test('a pasted code is stored trimmed; spaces only do nothing', async () => {
    const s = setup()
    expect(s.auth.loginWithCode('   ')).toBe(false)
    expect(s.slot.current()).toBeNull()
    expect(s.auth.loginWithCode('  tok-1 \n')).toBe(true)
    expect(s.auth.isLoggedIn.value).toBe(true)
    await s.flush()
    expect(s.stored.value).toBe('tok-1')
    expect(s.requests[0]).toMatchObject({ path: '/api/auth/me', auth: 'Bearer tok-1' })
  })

  test('password: the service text, else "Identifiants invalides"; success stores the token and reads the user', async () => {
    const s = setup({ desktop: false })
    s.answer(() => Response.json({ error: 'Compte bloqué' }, { status: 403 }))
    await expect(s.auth.loginWithPassword('a@x.test', 'pw')).rejects.toThrow('Compte bloqué')
    s.answer(() => new Response('oops', { status: 500 }))
    await expect(s.auth.loginWithPassword('a@x.test', 'pw')).rejects.toThrow('Identifiants invalides')
    expect(s.resets).not.toHaveBeenCalled()
    s.answer((path) => (path === '/api/auth/login' ? Response.json({ token: 't9' }) : Response.json({ id: 'u9', name: 'N' })))
    await s.auth.loginWithPassword('a@x.test', 'pw')
    expect(JSON.parse(s.requests.find((r) => r.method === 'POST')!.body!)).toEqual({ email: 'a@x.test', password: 'pw' })
    expect(s.slot.current()).toBe('t9')
    expect(s.auth.user.value?.id).toBe('u9')
  })
})

describe('fetchUser and sign-out', () => {
  test.each([401, 403])('%i on /api/auth/me signs out and resets the stores', async (status) => {
    const s = setup({ token: 't1' })
    s.answer(() => Response.json({ error: 'non' }, { status }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.auth.fetchUser()
    warn.mockRestore()
    expect(s.slot.current()).toBeNull()
    expect(s.auth.user.value).toBeNull()
    expect(s.resets).toHaveBeenCalledTimes(1)
    await s.flush()
    expect(s.stored.value).toBeNull()
  })

  test('500 or a network failure keeps the token and the user', async () => {
    const s = setup({ token: 't1' })
    await s.auth.fetchUser()
    const before = s.auth.user.value
    s.answer(() => new Response('', { status: 500 }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.auth.fetchUser()
    expect(warn).toHaveBeenCalledWith('fetchUser failed (transient?):', 500)
    warn.mockRestore()
    s.answer(() => { throw new TypeError('fetch failed') })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await s.auth.fetchUser()
    expect(err.mock.calls[0][0]).toBe('fetchUser error:')
    err.mockRestore()
    expect(s.slot.current()).toBe('t1')
    expect(s.auth.user.value).toBe(before)
    expect(s.resets).not.toHaveBeenCalled()
  })

  test('an answer made for an earlier sign-in is dropped', async () => {
    const s = setup({ token: 'old' })
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    s.answer(async () => (await gate, Response.json({ id: 'old-user', name: 'Ancien' })))
    const late = s.auth.fetchUser()
    s.auth.logout()
    s.auth.setToken('new')
    release()
    await late
    expect(s.auth.user.value).toBeNull()
  })

  test('a refused token on any call ends the sign-in; a late 401 for an older token does not', async () => {
    const s = setup({ token: 'current' })
    s.events.dispatchEvent(new CustomEvent(UNAUTHORIZED_EVENT, { detail: { token: 'older' } }))
    expect(s.slot.current()).toBe('current')
    s.answer(() => Response.json({ error: 'Non autorisé' }, { status: 401 }))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.auth.fetchUser()
    warn.mockRestore()
    expect(s.slot.current()).toBeNull()
    expect(s.resets).toHaveBeenCalledTimes(1)
    s.events.dispatchEvent(new CustomEvent(UNAUTHORIZED_EVENT))
    expect(s.resets).toHaveBeenCalledTimes(1)
  })

  test('profile update: the service text on failure, user unchanged; success reads the user again', async () => {
    const s = setup({ token: 't1' })
    await s.auth.fetchUser()
    const before = s.auth.user.value
    s.answer(() => Response.json({ error: 'Filigrane invalide' }, { status: 400 }))
    await expect(s.auth.updateProfile({ watermarkConfig: 1 })).rejects.toThrow('Filigrane invalide')
    s.answer(() => new Response('', { status: 502 }))
    await expect(s.auth.updateProfile({ watermarkConfig: 1 })).rejects.toThrow('Mise à jour impossible')
    expect(s.auth.user.value).toBe(before)
    s.answer((_p, init) => Response.json(init.method === 'PUT' ? {} : { id: 'u1', name: 'Anne', public_s3_destination_id: 'd1' }))
    await s.auth.updateProfile({ publicS3DestinationId: 'd1' })
    expect(s.auth.user.value?.public_s3_destination_id).toBe('d1')
  })
})
