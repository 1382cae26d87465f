import { mount } from '@vue/test-utils'
import { describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { useBackups } from '../cloud/useBackups'
import { useDestinations, type Destination } from '../cloud/useDestinations'
import { useDeliveries } from '../screens/deliveries/useDeliveries'
import { useCovers } from '../screens/library/useCovers'
import { useSessionMenu } from '../screens/library/useSessionMenu'
import type { Delivery, Session } from './records'
import Sidebar from './Sidebar.vue'
import { useNavigation } from './useNavigation'
import { useSessions } from './useSessions'

const S = (id: string, shoot_date: string): Session => ({
  id, name: id, type: 'mariage', shoot_date, created_at: shoot_date, location: null, client_id: null,
  photo_count: 0, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'local',
})
const D = (id: string): Destination => ({ id, name: id, endpoint: '', bucket: '', region: null, access_key_id: '', priority: 0, managed: false, quota_bytes: null })
const ok = { state: 'connected' as const, totalObjects: 0, totalSizeBytes: 0, error: null }
const bad = { state: 'error' as const, totalObjects: 0, totalSizeBytes: 0, error: 'x' }

describe('Sidebar', () => {
  test.each([
    [[], {}, false, 'Configurer le stockage cloud'],
    [[D('a'), D('b')], { a: ok, b: bad }, false, '1 emplacement connecté'],
    [[D('a'), D('b')], { a: ok, b: ok }, false, '2 emplacements connectés'],
    [[D('a'), D('b')], { a: bad }, false, '2 emplacements cloud'],
    [[D('a')], {}, false, '1 emplacement cloud'],
    [[D('a')], {}, true, 'Sauvegarde en cours…'],
  ])('footer with %j %j running=%s', async (list, status, running, text) => {
    const dest = useDestinations()
    dest.destinations.value = list
    dest.status.value = status
    useBackups().running.value = running
    const w = mount(Sidebar)
    const footer = w.find('[data-test="storage-footer"]')
    expect(footer.text()).toBe(text)
    const nav = useNavigation()
    nav.reset()
    await footer.trigger('click')
    // With no destination, the settings page, where destinations are added.
    if (list.length === 0) expect(nav.view.value).toBe('settings')
    else expect(nav.backupCenterOpen.value).toBe(true)
    w.unmount()
    useBackups().reset()
    dest.reset()
  })

  test('loading, empty state, months and the deliveries toggle', async () => {
    const sessions = useSessions()
    sessions.reset()
    sessions.loading.value = true
    const w = mount(Sidebar)
    expect(w.find('[data-test="timeline"]').text()).toBe('Chargement…')
    sessions.loading.value = false
    await nextTick()
    expect(w.find('[data-test="timeline-empty"]').text()).toContain('Aucune séance')
    sessions.sessions.value = [S('a', '2025-06-14'), S('b', '2025-03-01')]
    const deliveries = useDeliveries()
    deliveries.allDeliveries.value = [{ id: 'd1', name: 'Galerie', session_id: 'b', session_name: 'b', is_published: true } as Delivery]
    await nextTick()
    expect(w.findAll('[data-test="month-label"]').map((e) => e.text())).toEqual(['JUIN 2025', 'MARS 2025'])
    const toggle = w.find('[data-test="deliveries-toggle"]')
    expect(toggle.attributes('title')).toBe('1 livraison — cliquer pour voir')
    await toggle.trigger('click')
    expect(sessions.selectedId.value).toBeNull()
    expect(w.find('[data-test="deliveries-toggle"]').attributes('title')).toBe('1 livraison — cliquer pour replier')
    await w.find('[data-test="deliveries-toggle"]').trigger('click')
    expect(w.find('[data-test="delivery-row"]').exists()).toBe(false)
    useNavigation().openDelivery('d1')
    await nextTick()
    expect(w.find('[data-test="delivery-row"]').text()).toBe('Galerie')
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 })
    w.findAll('[data-test="session-row"]')[1].element.dispatchEvent(ev)
    expect(ev.defaultPrevented).toBe(true)
    expect(useSessionMenu().menu.value).toMatchObject({ session: { id: 'b' }, x: 40, y: 60 })
    await w.findAll('[data-test="session-row"]')[0].trigger('click', { button: 0, ctrlKey: true })
    expect(sessions.selectedId.value).toBeNull()
    await w.findAll('[data-test="session-row"]')[0].trigger('click', { button: 0 })
    expect(sessions.selectedId.value).toBe('a')
    w.unmount()
    sessions.reset()
    deliveries.reset()
    useNavigation().reset()
  })

  test('a cover that fails to load gives way to the image icon', async () => {
    useSessions().sessions.value = [S('a', '2025-06-14'), S('b', '2025-06-10')]
    useCovers().covers.value = { a: ['https://x.test/a.jpg'], b: ['https://x.test/b.jpg'] }
    const w = mount(Sidebar)
    const thumbs = () => w.findAll('[data-test="session-row"] .thumb').map((t) => (t.find('img').exists() ? 'img' : t.find('svg').exists() ? 'icon' : ''))
    expect(thumbs()).toEqual(['img', 'img'])
    await w.findAll('[data-test="session-cover"]')[1].trigger('error')
    expect(thumbs()).toEqual(['img', 'icon'])
    useCovers().covers.value = { a: ['https://x.test/a.jpg'], b: ['https://x.test/b2.jpg'] }
    await nextTick()
    expect(thumbs()).toEqual(['img', 'img'])
    w.unmount()
    useCovers().reset()
  })
})
