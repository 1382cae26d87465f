// The root component with a fake desktop host and a fake web service.
import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { resetAccountStores } from './account'
import App from './App.vue'
import Modal from './Modal.vue'
import { setHost } from './host'
import { createFakeHost } from './host-fake'
import { createTokenSlot, setTokenSlot } from './token'
import { setSignOutHook, useAuth } from './useAuth'
import { useNavigation } from './useNavigation'

describe('App', () => {
  test('shortcuts only while signed in; the account load runs again after each sign-in', async () => {
    const host = createFakeHost({ isDesktop: true, commands: { get_cache_dir: () => '/home/u/Pictures/VantelLibrary' } })
    setHost(host)
    setTokenSlot(createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} }))
    setSignOutHook(() => resetAccountStores())
    const paths: string[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      const path = String(url).replace(host.apiBase, '')
      paths.push(path)
      if (path === '/api/auth/me') return Response.json({ id: 'u', name: 'Anne' })
      if (path.startsWith('/api/sessions/covers')) return Response.json({ covers: {} })
      if (path === '/api/sessions') return Response.json([{ id: 's1', name: 'Séance', shoot_date: '2025-01-02', created_at: '2025-01-02' }])
      return Response.json([])
    })
    const w = mount(App, { attachTo: document.body })
    const nav = useNavigation()
    const auth = useAuth()
    expect(document.documentElement.hasAttribute('data-desktop')).toBe(true)
    expect(w.find('[data-test="auth-screen"]').exists()).toBe(true)
    const key = (k: string, mods: KeyboardEventInit = { ctrlKey: true }) => {
      const ev = new KeyboardEvent('keydown', { key: k, cancelable: true, ...mods })
      document.dispatchEvent(ev)
      return ev.defaultPrevented
    }
    expect(key('k')).toBe(false)
    expect(nav.searchFocusTick.value).toBe(0)

    auth.loginWithCode('t1')
    await flushPromises()
    expect(w.find('[data-test="frame"]').exists()).toBe(true)
    const load = ['/api/auth/me', '/api/sessions', '/api/s3-destinations', '/api/clients', '/api/deliveries', '/api/sessions/covers?count=4']
    for (const p of load) expect(paths).toContain(p)
    expect(host.calls.some((c) => c.name === 'get_cache_dir')).toBe(true)

    // While a dialog is open the frame's shortcuts do nothing, not even take the key.
    const dialog = mount(Modal, { props: { title: 'Dialogue' }, attachTo: document.body })
    expect(key('k')).toBe(false)
    expect(key('n')).toBe(false)
    expect(nav.searchFocusTick.value).toBe(0)
    expect(nav.newSessionOpen.value).toBe(false)
    dialog.unmount()

    expect(key('k')).toBe(true)
    expect(nav.searchFocusTick.value).toBe(1)
    expect(key('n', { ctrlKey: true, altKey: true })).toBe(false)
    expect(nav.newSessionOpen.value).toBe(false)
    expect(key('N', { metaKey: true, shiftKey: true })).toBe(true)
    expect(nav.newSessionOpen.value).toBe(true)
    expect(key('n')).toBe(true)
    expect(nav.newSessionOpen.value).toBe(true)

    host.emit('host:drag-enter', { paths: [] })
    await flushPromises()
    expect(w.find('[data-test="drop-overlay"]').text()).toContain('Une nouvelle séance sera créée')
    host.emit('host:drag-leave', {})
    await flushPromises()
    expect(w.find('[data-test="drop-overlay"]').exists()).toBe(false)

    auth.logout()
    await flushPromises()
    expect(w.find('[data-test="auth-screen"]').exists()).toBe(true)
    expect(nav.newSessionOpen.value).toBe(false)
    paths.length = 0
    auth.loginWithCode('t2')
    await flushPromises()
    for (const p of load) expect(paths).toContain(p)
    w.unmount()
    vi.unstubAllGlobals()
  })
})
