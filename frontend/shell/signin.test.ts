// Sign-in screen, sign-out resets and the stores' sign-in guard.
import { mount } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createApi } from './api'
import { createClientsStore } from '../screens/clients/useClients'
import { createDeliveriesStore } from '../screens/deliveries/useDeliveries'
import { accountStores, loadAccount, resetAccountStores } from './account'
import './App.vue'
import AuthScreen from './AuthScreen.vue'
import { setHost } from './host'
import { createFakeHost } from './host-fake'
import { createTokenSlot, setTokenSlot } from './token'
import { useAuth } from './useAuth'
import { useNavigation } from './useNavigation'
import { useSessions } from './useSessions'
import { useClients } from '../screens/clients/useClients'

describe('AuthScreen in the desktop window', () => {
  test('the code field hides its text; Enter signs in with the trimmed code; a failed opener shows the line', async () => {
    const host = createFakeHost({ isDesktop: true, services: { 'opener.open': () => { throw new Error('x') } } })
    setHost(host)
    setTokenSlot(createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} }))
    const w = mount(AuthScreen)
    expect(w.text()).toContain('Livrez vos clients. Ne vous inquiétez plus jamais de votre espace disque.')
    expect(w.find('[data-test="email"]').exists()).toBe(false)
    await w.find('[data-test="open-browser"]').trigger('click')
    await new Promise((r) => setTimeout(r, 0))
    expect(w.find('[data-test="auth-error"]').text()).toBe(
      "Impossible d'ouvrir le navigateur. Connectez-vous sur le site, puis collez ci-dessous votre code de connexion.")
    const code = w.find('[data-test="code"]')
    expect(code.attributes('type')).toBe('password')
    expect(code.attributes('placeholder')).toBe('Collez votre code de connexion')
    expect(w.find('summary').text()).toBe("J'ai déjà un code de connexion")
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(Response.json({ id: 'u', name: 'U' }))
    await code.setValue('  le-code  ')
    await code.trigger('keydown', { key: 'Enter' })
    expect(useAuth().token.value).toBe('le-code')
    fetchSpy.mockRestore()
    w.unmount()
  })
})

describe('sign-out', () => {
  test('resets every account store and goes back to the library', () => {
    const sessions = useSessions()
    const nav = useNavigation()
    sessions.sessions.value = [{ id: 's' } as never]
    sessions.select('s')
    useClients().clients.value = [{ id: 'c', name: 'C', email: null, phone: null, notes: null, session_count: 0, created_at: '' }]
    nav.go('clients')
    nav.openDelivery('d')
    const stores = accountStores()
    expect(stores.length).toBeGreaterThanOrEqual(13)
    resetAccountStores(stores)
    expect(sessions.sessions.value).toEqual([])
    expect(sessions.selectedId.value).toBeNull()
    expect(useClients().clients.value).toEqual([])
    expect([nav.view.value, nav.openDeliveryId.value]).toEqual(['library', null])
  })

  test('one failing reset does not stop the others', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const after = { reset: vi.fn() }
    resetAccountStores([{ reset: () => { throw new Error('boom') } }, after])
    expect(after.reset).toHaveBeenCalled()
    err.mockRestore()
  })
})

describe('list stores and the sign-in they were made for', () => {
  function service() {
    let token: string | null = 'a'
    let gate: Promise<void> = Promise.resolve()
    let rows: unknown = []
    const fetchFake = async (url: string | URL | Request) => {
      await gate
      return String(url).endsWith('/api/deliveries') ? Response.json(rows) : Response.json(rows)
    }
    const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => '', token: () => token, events: new EventTarget() })
    return {
      api, token: () => token,
      setToken: (t: string | null) => (token = t),
      setRows: (r: unknown) => (rows = r),
      hold: () => { let open!: () => void; gate = new Promise((r) => (open = r)); return open },
    }
  }

  test('clients: the list in service order; an answer for another token is dropped', async () => {
    const s = service()
    const store = createClientsStore({ api: s.api, token: s.token })
    s.setRows([{ id: 1, name: 'B' }, { id: '2', name: 'A', email: 'a@x' }])
    await store.fetchClients()
    expect(store.clients.value.map((c) => [c.id, c.email])).toEqual([['1', null], ['2', 'a@x']])
    const open = s.hold()
    s.setRows([{ id: 'other', name: 'X' }])
    const late = store.fetchClients()
    store.reset()
    s.setToken('b')
    open()
    await late
    expect(store.clients.value).toEqual([])
    expect(store.loaded.value).toBe(false)
  })

  test('deliveries: is_published a boolean, an unexpected answer keeps the list', async () => {
    const s = service()
    const store = createDeliveriesStore({ api: s.api, token: s.token })
    s.setRows([{ id: 'd', name: 'G', session_id: 7, session_name: 'M', is_published: 1 }])
    await store.fetchAll()
    expect(store.allDeliveries.value[0]).toMatchObject({ id: 'd', session_id: '7', is_published: true })
    s.setRows({ error: 'x' })
    await store.fetchAll()
    expect(store.allDeliveries.value).toHaveLength(1)
  })
})

describe('account load', () => {
  test('starts everything at once; covers wait for the sessions; a failure stops nothing', async () => {
    const order: string[] = []
    let releaseSessions!: () => void
    const sessionsGate = new Promise<void>((r) => (releaseSessions = r))
    const rec = (name: string, p: Promise<void> = Promise.resolve()) => () => (order.push(name), p)
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const done = loadAccount([
      { name: 'user', run: rec('user', Promise.reject(new Error('x'))) },
      { name: 'sessions', run: rec('sessions', sessionsGate) },
      { name: 'covers', after: 'sessions', run: () => (order.push('covers 4'), Promise.resolve()) },
      { name: 'destinations', run: rec('destinations') },
      { name: 'storage', run: rec('storage') },
      { name: 'clients', run: rec('clients') },
      { name: 'deliveries', run: rec('deliveries') },
    ])
    await nextTick()
    expect(order).toEqual(['user', 'sessions', 'destinations', 'storage', 'clients', 'deliveries'])
    releaseSessions()
    await done
    expect(order.at(-1)).toBe('covers 4')
    err.mockRestore()
  })
})
