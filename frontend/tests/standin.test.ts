// @vitest-environment node
// The interface core against the real web-service stand-in, over HTTPS.
import { beforeAll, describe, expect, inject, test, vi } from 'vitest'
import { createApi, readError, UNAUTHORIZED_EVENT } from '../shell/api'
import type { CoversAnswer, LoginAnswer } from '../shell/records'
import { createSessionsStore } from '../shell/useSessions'

const base = inject('standinBase')

describe.skipIf(!base)('against the stand-in', () => {
  const email = `anne.${Date.now()}@example.test`
  const password = 'un mot de passe'
  let token: string | null = null
  const events = new EventTarget()
  const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => token, events })

  beforeAll(async () => {
    const res = await fetch(`${base}/__test/seed`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ users: [{ email, password, name: 'Anne' }] }),
    })
    expect(res.status).toBe(200)
  })

  test('wrong password: 401 with the service text, no sign-out event', async () => {
    const fired = vi.fn()
    events.addEventListener(UNAUTHORIZED_EVENT, fired)
    token = 'stale-token'
    const res = await api.apiFetch('/api/auth/login', { method: 'POST', body: JSON.stringify({ email, password: 'faux' }) })
    expect(res.status).toBe(401)
    expect(await readError(res, 'Identifiants invalides')).toBe('Identifiants invalides')
    expect(fired).not.toHaveBeenCalled()
    token = null
    events.removeEventListener(UNAUTHORIZED_EVENT, fired)
  })

  test('a refused token on any other call raises the sign-out event', async () => {
    const fired = vi.fn()
    events.addEventListener(UNAUTHORIZED_EVENT, fired)
    token = 'refused'
    const res = await api.apiFetch('/api/sessions')
    expect(res.status).toBe(401)
    expect(fired).toHaveBeenCalledTimes(1)
    token = null
    const anonymous = await api.apiFetch('/api/auth/me')
    expect(anonymous.status).toBe(401)
    expect(fired).toHaveBeenCalledTimes(1)
    events.removeEventListener(UNAUTHORIZED_EVENT, fired)
  })

  test('sign in, then the sessions store writes and reads through the service', async () => {
    const res = await api.apiFetch('/api/auth/login', { method: 'POST', body: JSON.stringify({ email, password }) })
    expect(res.status).toBe(200)
    const login = (await res.json()) as LoginAnswer
    token = login.token
    const me = await (await api.apiFetch('/api/auth/me')).json()
    expect(me.email).toBe(email)

    const store = createSessionsStore({ api, token: () => token })
    await store.fetchSessions()
    expect(store.sessions.value).toEqual([])
    expect(store.loaded.value).toBe(true)

    const id = await store.createSession({ name: ' Baptême Jules ', type: 'evenement', shootDate: '2025-05-18', location: null, clientId: null })
    expect(store.selectedId.value).toBe(id)
    expect(store.selectedSession.value?.name).toBe('Baptême Jules')
    expect(store.groups().map((g) => g.label)).toEqual(['Mai 2025'])

    await store.updateSession(id, { location: 'Nantes' })
    expect(store.selectedSession.value?.location).toBe('Nantes')
    await store.setProtection(id, true)
    expect(store.selectedSession.value?.delete_protected).toBe(true)
    await expect(store.removeSession(id)).rejects.toThrow('Cette séance est protégée contre la suppression')
    await expect(store.updateSession(id, { shootDate: '2025-13-01' })).rejects.toThrow('Date de séance invalide')
    await store.setProtection(id, false)
    await store.removeSession(id)
    expect(store.selectedId.value).toBeNull()
    expect(store.sessions.value).toEqual([])
    await expect(store.updateSession(id, { name: 'x' })).rejects.toThrow('Séance introuvable')

    const covers = (await (await api.apiFetch('/api/sessions/covers?count=4')).json()) as CoversAnswer
    expect(covers).toEqual({ covers: {} })
  })
})
