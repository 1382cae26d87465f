import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { setHost } from '../../shell/host'
import { createFakeHost } from '../../shell/host-fake'
import type { Session } from '../../shell/records'
import { useNavigation } from '../../shell/useNavigation'
import { useSessions } from '../../shell/useSessions'
import { menuPosition } from './menuPosition'
import SessionContextMenu from './SessionContextMenu.vue'
import { useSessionMenu } from './useSessionMenu'

const S = (id: string, extra: Partial<Session> = {}): Session => ({
  id, name: `Séance ${id}`, type: 'mariage', shoot_date: '2025-06-14', created_at: '2025-06-14', location: null, client_id: null,
  photo_count: 0, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'local', ...extra,
})

const store = useSessionMenu()
let wrapper: VueWrapper | null = null

function open(session: Session, x = 40, y = 60) {
  store.openMenu(session, new MouseEvent('contextmenu', { clientX: x, clientY: y, cancelable: true }))
  return nextTick()
}
function mountMenu(desktop: boolean) {
  setHost(createFakeHost({ isDesktop: desktop }))
  wrapper = mount(SessionContextMenu, { attachTo: document.body })
  return wrapper
}
const labels = () => [...document.querySelectorAll('[data-test="session-menu"] .item')].map((e) => e.textContent?.trim())
const menuShown = () => document.querySelector('[data-test="session-menu"]') !== null

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  store.reset()
  useNavigation().reset()
  useSessions().reset()
  setHost(null)
  document.body.innerHTML = ''
})

describe('session menu', () => {
  test.each([
    [1280, 800, 1280, 800, 1064, 496],
    [1280, 800, 10, 10, 10, 10],
    [1280, 800, 1100, 100, 1064, 100],
    [300, 200, 250, 150, 84, -104],
  ])('window %i × %i, pointer (%i, %i) → (%i, %i)', (w, h, x, y, left, top) => {
    expect(menuPosition(x, y, w, h)).toEqual({ left, top })
  })

  test('drawn at the clamped position in the window', async () => {
    Object.defineProperty(window, 'innerWidth', { value: 1280, configurable: true })
    Object.defineProperty(window, 'innerHeight', { value: 800, configurable: true })
    mountMenu(true)
    await open(S('a'), 1280, 800)
    const el = document.querySelector<HTMLElement>('[data-test="session-menu"]')!
    expect([el.style.left, el.style.top]).toEqual(['1064px', '496px'])
  })

  test.each([
    [true, ['Ouvrir la séance', 'Renommer', 'Protection…', 'Stockage…', 'Livraisons', 'Régénérer les aperçus…', 'Supprimer…'], 2],
    [false, ['Ouvrir la séance', 'Renommer', 'Protection…', 'Stockage…', 'Livraisons'], 0],
  ])('desktop %s: entries %j', async (desktop, entries, separators) => {
    mountMenu(desktop)
    await open(S('a'))
    expect(labels()).toEqual(entries)
    expect(document.querySelectorAll('[data-test="session-menu"] [role="separator"]')).toHaveLength(separators)
  })

  test('the padlock follows the protection of the snapshot', async () => {
    mountMenu(false)
    await open(S('a', { delete_protected: true }))
    expect(document.querySelector('[data-test="menu-protect"] svg')?.classList.contains('lucide-lock-icon')).toBe(true)
    await open(S('b'))
    expect(document.querySelector('[data-test="menu-protect"] svg')?.classList.contains('lucide-lock-open-icon')).toBe(true)
  })

  test('entries act on the snapshot and close the menu', async () => {
    mountMenu(true)
    const sessions = useSessions()
    const nav = useNavigation()
    sessions.sessions.value = [S('a')]
    nav.go('clients')
    await open(S('a'))
    sessions.sessions.value = [S('a', { name: 'Renommée ailleurs' })]
    ;(document.querySelector('[data-test="menu-open"]') as HTMLElement).click()
    await nextTick()
    expect([nav.view.value, sessions.selectedId.value, menuShown()]).toEqual(['library', 'a', false])

    for (const [entry, target] of [
      ['menu-rename', store.renameTarget], ['menu-protect', store.protectTarget], ['menu-storage', store.storageTarget],
      ['menu-regen', store.watermarkTarget], ['menu-delete', store.deleteTarget],
    ] as const) {
      await open(S('a'))
      ;(document.querySelector(`[data-test="${entry}"]`) as HTMLElement).click()
      await nextTick()
      expect(menuShown()).toBe(false)
      expect(target.value?.name).toBe('Séance a')
    }

    await open(S('b'))
    ;(document.querySelector('[data-test="menu-deliveries"]') as HTMLElement).click()
    expect([nav.view.value, nav.deliveriesSessionId.value, store.menu.value]).toEqual(['deliveries', 'b', null])
  })

  test('a second session moves the menu; a press inside keeps it, outside closes it and still acts', async () => {
    mountMenu(false)
    const outside = document.createElement('button')
    const clicked = vi.fn()
    outside.addEventListener('click', clicked)
    document.body.appendChild(outside)
    await open(S('a'))
    await open(S('b'), 300, 310)
    expect(store.menu.value).toMatchObject({ session: { id: 'b' }, x: 300, y: 310 })
    const item = document.querySelector('[data-test="menu-storage"]')!
    item.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }))
    expect(menuShown()).toBe(true)
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    outside.dispatchEvent(press)
    outside.click()
    await nextTick()
    expect(menuShown()).toBe(false)
    expect(press.defaultPrevented).toBe(false)
    expect(clicked).toHaveBeenCalledTimes(1)
  })

  test('Escape and a scroll inside the page close it; after unmount nothing listens', async () => {
    mountMenu(false)
    const list = document.createElement('div')
    document.body.appendChild(list)
    await open(S('a'))
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(store.menu.value).not.toBeNull()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(store.menu.value).toBeNull()
    await open(S('a'))
    list.dispatchEvent(new Event('scroll'))
    expect(store.menu.value).toBeNull()
    await nextTick()

    // Every document listener added while it was open (the menu's, the
    // overlay stack's) is removed when it goes.
    const added = vi.spyOn(document, 'addEventListener')
    const removed = vi.spyOn(document, 'removeEventListener')
    const win = vi.spyOn(window, 'removeEventListener')
    await open(S('a'))
    wrapper!.unmount()
    wrapper = null
    const names = (spy: typeof added) => spy.mock.calls.map((c) => `${c[0]}:${c[2] === true}`).sort()
    expect(names(added)).toContain('mousedown:true')
    expect(names(removed)).toEqual(names(added))
    expect(win.mock.calls.map((c) => c[0])).toEqual(['scroll'])
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    list.dispatchEvent(new Event('scroll'))
    expect(store.menu.value).not.toBeNull()
  })

  test('reset (sign-out) clears the menu and every target', () => {
    for (const start of [store.startRename, store.startProtect, store.startStorage, store.startWatermark, store.startDelete]) start(S('a'))
    store.reset()
    expect([store.menu, store.renameTarget, store.protectTarget, store.storageTarget, store.watermarkTarget, store.deleteTarget]
      .map((r) => r.value)).toEqual([null, null, null, null, null, null])
  })
})
