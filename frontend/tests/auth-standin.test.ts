// @vitest-environment node
// Sign-in, the user read and the lists against the real stand-in.
import { beforeAll, describe, expect, inject, test, vi } from 'vitest'
import { createApi } from '../shell/api'
import { createFakeHost } from '../shell/host-fake'
import { createTokenSlot } from '../shell/token'
import { createAuthStore } from '../shell/useAuth'
import { createClientsStore } from '../screens/clients/useClients'
import { createDeliveriesStore } from '../screens/deliveries/useDeliveries'

const base = inject('standinBase')

describe.skipIf(!base)('sign-in against the stand-in', () => {
  const email = `frame.${Date.now()}@example.test`
  const password = 'mot de passe'
  const post = (path: string, body: unknown) =>
    fetch(`${base}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })

  function make() {
    const slot = createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} })
    const events = new EventTarget()
    const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => slot.current(), events })
    const resets = vi.fn()
    const auth = createAuthStore({ api, host: createFakeHost({ isDesktop: false, apiBase: base! }), slot, events, onSignOut: resets })
    auth.installUnauthorizedListener()
    return { auth, api, slot, resets }
  }

  beforeAll(async () => {
    const seed = await post('/__test/seed', {
      users: [{ email, password, name: 'Camille Roux' }],
      clients: [{ user: email, name: 'Léa', email: 'lea@example.test' }],
      sessions: [{ user: email, name: 'Baptême' }],
    })
    const out = await seed.json()
    await post('/__test/seed', { deliveries: [{ user: out.users[0].id, name: 'Galerie', session_id: out.sessions[0] }] })
  })

  test('a wrong password raises the service text; the right one reads the user and the lists', async () => {
    const { auth, api, slot } = make()
    await expect(auth.loginWithPassword(email, 'faux')).rejects.toThrow('Identifiants invalides')
    await auth.loginWithPassword(email, password)
    expect(auth.user.value?.name).toBe('Camille Roux')
    const clients = createClientsStore({ api, token: () => slot.current() })
    const deliveries = createDeliveriesStore({ api, token: () => slot.current() })
    await Promise.all([clients.fetchClients(), deliveries.fetchAll()])
    expect(clients.clients.value.map((c) => c.name)).toEqual(['Léa'])
    expect(deliveries.allDeliveries.value.map((d) => [d.name, d.session_name, d.is_published])).toEqual([['Galerie', 'Baptême', false]])
  })

  test('401 on /api/auth/me signs out and resets; 500 keeps the user', async () => {
    const { auth, slot, resets } = make()
    await auth.loginWithPassword(email, password)
    const user = auth.user.value
    // Faults for this sign-in only: other files share the stand-in.
    const token = slot.current()
    await post('/__test/fault', { method: 'GET', path: '/api/auth/me', status: 500, times: 1, token })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await auth.fetchUser()
    expect(auth.isLoggedIn.value).toBe(true)
    expect(auth.user.value).toBe(user)
    await post('/__test/fault', { method: 'GET', path: '/api/auth/me', status: 401, times: 1, token })
    await auth.fetchUser()
    warn.mockRestore()
    expect(auth.isLoggedIn.value).toBe(false)
    expect(auth.user.value).toBeNull()
    expect(resets).toHaveBeenCalledTimes(1)
  })

  test('a pasted code the service refuses ends the sign-in at its first call', async () => {
    const { auth } = make()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    auth.loginWithCode('not-a-token')
    await vi.waitFor(() => expect(auth.isLoggedIn.value).toBe(false))
    warn.mockRestore()
  })
})
