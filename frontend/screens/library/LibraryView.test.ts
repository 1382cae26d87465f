// The library screen with the application's stores over one scripted
// service and a fake desktop host (the stores are single instances).
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { deferred, signInScripted, type Answer, type Route } from '../../cloud/testApi'
import { pushDialog, removeDialog } from '../../shell/dialogStack'
import { createFakeHost } from '../../shell/host-fake'
import type { Session } from '../../shell/records'

const routes: Record<string, Route> = {}
const host = createFakeHost({
  isDesktop: true,
  commands: { get_cache_dir: () => '/lib', local_variants: () => ({}), delete_image_files: () => 4 },
})
const service = signInScripted(routes, host)

const { default: LibraryView } = await import('./LibraryView.vue')
const { usePhotos } = await import('./usePhotos')
const { useSessions } = await import('../../shell/useSessions')
const { useDestinations } = await import('../../cloud/useDestinations')
const { useDeliveries } = await import('../deliveries/useDeliveries')
const { useSessionMenu } = await import('./useSessionMenu')
const { useAuth } = await import('../../shell/useAuth')
const { useNavigation } = await import('../../shell/useNavigation')

const S = (id: string, extra: Partial<Session> = {}): Session => ({
  id, name: `Séance ${id}`, type: 'mariage', shoot_date: '2025-06-14', created_at: '2025-06-01', location: null, client_id: null,
  photo_count: 3, video_count: 1, total_size_bytes: 5 * 1024 * 1024, delete_protected: false, local_state: 'cloud', ...extra,
})
const uid = (n: number) => `0a1b2c3d-0000-4000-8000-${String(n).padStart(12, '0')}`
const item = (n: number, name: string, extra: Record<string, unknown> = {}) =>
  ({ id: uid(n), session_id: 's1', original_filename: name, format: 'jpg', width: 3000, height: 2000, ...extra })
const LIVE = [item(1, 'IMG_3.JPG'), item(2, 'IMG_1.JPG'), item(3, 'MVI_2.MP4', { media_type: 'video', format: 'mp4' })]
const TRASH = [item(11, 'OLD_1.JPG', { is_trashed: true }), item(12, 'OLD_2.JPG', { is_trashed: true })]
const ok = (body: unknown): Answer => ({ status: 200, body })

function answer(key: string, a: Answer | (() => Answer | Promise<Answer>)) {
  routes[key] = typeof a === 'function' ? a : () => a
}

const sessions = useSessions()
const photos = usePhotos()
const destinations = useDestinations()
let wrapper: VueWrapper | null = null
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => q(sel)?.textContent?.replace(/\s+/g, ' ').trim()
const requests = () => service.seen.map((r) => `${r.method} ${r.path}`)
const key = (k: string, mods: KeyboardEventInit = {}, target: EventTarget = document.body) => {
  const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods })
  target.dispatchEvent(ev)
  return ev
}

beforeEach(() => {
  answer('/api/sessions/covers?count=4', ok({ covers: {} }))
  answer('/api/sessions', ok([S('s1'), S('s2', { name: 'Autre' })]))
  answer('/api/photos/session/s1', ok(LIVE))
  answer('/api/photos/session/s1?trashed=true', ok(TRASH))
  answer('/api/photos/session/s1/urls', ok({ urls: {} }))
  answer('/api/photos/session/s1/urls?trashed=true', ok({ urls: {} }))
  answer('/api/deliveries/session/s1', ok([{ id: 'd1', session_id: 's1', name: 'Galerie' }, { id: 'd2', session_id: 's1', name: 'Tirages' }]))
  destinations.destinations.value = [{ id: 'd1', name: 'S3', endpoint: 'e', bucket: 'b', region: null, access_key_id: 'k', priority: 0, managed: false, quota_bytes: null }]
  destinations.loaded.value = true
  answer('/api/s3-destinations/d1', ok({ name: 'S3', endpoint: 'e', bucket: 'b', region: 'r', access_key_id: 'k', secret_access_key: 's' }))
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  sessions.reset()
  photos.forgetAccount()
  photos.photoSort.value = 'import'
  destinations.reset()
  useDeliveries().reset()
  useSessionMenu().reset()
  useNavigation().reset()
  service.seen.length = 0
  for (const k of Object.keys(routes)) delete routes[k]
  host.commands.delete_image_files = () => 4
  localStorage.clear()
  document.body.innerHTML = ''
})

/** Opens the empty-trash dialog and types SUPPRIMER; answers its field. */
async function typedEmptying(): Promise<HTMLInputElement> {
  q<HTMLButtonElement>('[data-test="empty-trash"]')!.click()
  await nextTick()
  const field = q<HTMLInputElement>('.vt-confirm__typed input')!
  field.value = 'SUPPRIMER'
  field.dispatchEvent(new Event('input'))
  await nextTick()
  return field
}

async function mountWith(list: Session[], selected: string | null = null) {
  sessions.sessions.value = list
  sessions.loaded.value = true
  sessions.select(selected)
  wrapper = mount(LibraryView, { attachTo: document.body })
  await flushPromises()
}

describe('overview', () => {
  test('cards in the chosen order, the count, and covers fetched once for all', async () => {
    await mountWith([S('s1', { name: 'Bruno', shoot_date: '2025-01-01' }), S('s2', { name: 'Alice', shoot_date: '2025-03-01' })])
    expect(text('[data-test="overview-count"]')).toBe('2 séances')
    expect(all('[data-test="card-name"]').map((c) => c.textContent)).toEqual(['Alice', 'Bruno'])
    expect(requests().filter((r) => r.startsWith('GET /api/sessions/covers'))).toEqual(['GET /api/sessions/covers?count=4'])
    q<HTMLButtonElement>('[data-test="overview-sort"]')!.click()
    await nextTick()
    q<HTMLButtonElement>('[data-test="overview-sort-entry"][data-key="name-asc"]')!.click()
    await nextTick()
    expect(all('[data-test="card-name"]').map((c) => c.textContent)).toEqual(['Alice', 'Bruno'])
    expect(sessions.homeSort.value).toBe('name-asc')
    expect(q('[data-test="overview-sort-menu"]')).toBeNull()
  })

  test('card clicks: only the main button without Ctrl opens; a right-click opens the session menu', async () => {
    await mountWith([S('s1')])
    const card = q('[data-test="session-card"]')!
    card.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, ctrlKey: true }))
    card.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 1 }))
    expect(sessions.selectedId.value).toBeNull()
    card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 }))
    expect(useSessionMenu().menu.value?.session.id).toBe('s1')
    card.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }))
    expect(sessions.selectedId.value).toBe('s1')
    await flushPromises()
  })

  test('the welcome once an empty list has loaded; before, the overview with 0 séance', async () => {
    sessions.sessions.value = []
    wrapper = mount(LibraryView, { attachTo: document.body })
    await flushPromises()
    expect(text('[data-test="overview-count"]')).toBe('0 séance')
    expect(q('[data-test="welcome"]')).toBeNull()
    sessions.loaded.value = true
    await nextTick()
    expect(text('[data-test="welcome"]')).toContain('Bienvenue dans Vantel')
    expect(q('[data-test="welcome-new"]')).not.toBeNull()
  })

  test('the no-storage band waits for the destination list, and opens the settings', async () => {
    destinations.destinations.value = []
    destinations.loaded.value = false
    await mountWith([S('s1')])
    expect(q('[data-test="no-storage"]')).toBeNull()
    destinations.loaded.value = true
    await nextTick()
    expect(text('[data-test="no-storage"]')).toContain('depuis un autre ordinateur')
    q<HTMLButtonElement>('[data-test="no-storage-setup"]')!.click()
    expect(useNavigation().view.value).toBe('settings')
  })
})

describe('open session', () => {
  test('selecting loads the live list and the deliveries at once, the trash after the live list', async () => {
    const live = deferred()
    answer('/api/photos/session/s1', () => live.promise)
    await mountWith([S('s1')], 's1')
    expect(requests()).toContain('GET /api/photos/session/s1')
    expect(requests()).toContain('GET /api/deliveries/session/s1')
    expect(requests()).not.toContain('GET /api/photos/session/s1?trashed=true')
    live.resolve(ok(LIVE))
    await flushPromises()
    expect(requests()).toContain('GET /api/photos/session/s1?trashed=true')
    expect(text('[data-test="library-deliveries"]')).toBe('2 livraisons')
    expect(text('[data-test="library-count"]')).toBe('2 photos · 1 vidéo')
    expect(text('[data-test="library-session"]')).toBe('Séance s1')
  })

  test('the deliveries button counts only a list fetched for the open session', async () => {
    await mountWith([S('s1')], 's1')
    const d = useDeliveries()
    d.sessionDeliveriesFor.value = 's2'
    await nextTick()
    expect(text('[data-test="library-deliveries"]')).toBe('0 livraison')
    q<HTMLButtonElement>('[data-test="library-deliveries"]')!.click()
    expect(useNavigation().deliveriesSessionId.value).toBe('s1')
  })

  test('Delete asks first, then trashes; a failed update shows in the header until the next action', async () => {
    answer('PUT /api/photos/' + uid(2), { status: 500, body: { error: 'non' } })
    await mountWith([S('s1')], 's1')
    photos.onCellClick(photos.displayList.value[1], { shiftKey: false, metaKey: false, ctrlKey: false })
    expect(key('Delete').defaultPrevented).toBe(true)
    await nextTick()
    expect(text('[data-test="trash-message"]')).toBe('1 photo sera déplacée vers la corbeille de cette séance — restaurable pendant ' +
      "30 jours depuis l'onglet « Corbeille ». Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille.")
    expect(requests().some((r) => r.startsWith('PUT'))).toBe(false)
    q<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(q('[data-confirm]')).toBeNull()
    expect(service.seen.find((r) => r.method === 'PUT')).toEqual({ method: 'PUT', path: `/api/photos/${uid(2)}`, body: { isTrashed: true } })
    expect(text('[data-test="library-error"]')).toBe('1 élément(s) n’ont pas pu être mis à la corbeille')
    expect(requests().filter((r) => r === 'GET /api/photos/session/s1?trashed=true')).toHaveLength(2)
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await nextTick()
    expect(q('[data-test="library-error"]')).toBeNull()
  })

  test('a first item trashed from the live view shows the "Corbeille" chip at once', async () => {
    let trashed = false
    answer('PUT /api/photos/' + uid(1), () => ((trashed = true), ok({})))
    answer('/api/photos/session/s1?trashed=true', () => ok(trashed ? [{ ...LIVE[0], is_trashed: true }] : []))
    await mountWith([S('s1')], 's1')
    expect(q('[data-test="chip-trash"]')).toBeNull()
    photos.requestTrash([uid(1)])
    await nextTick()
    q<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(text('[data-test="chip-trash"]')).toBe('Corbeille1')
  })

  test('the trash confirmation for two photos and a video', async () => {
    await mountWith([S('s1')], 's1')
    photos.selectAll()
    key('Backspace')
    await nextTick()
    expect(text('[data-test="trash-message"]')).toMatch(/^3 éléments seront déplacés vers la corbeille de cette séance — restaurables pendant 30 jours/)
    q<HTMLButtonElement>('.vt-modal__close')!.click()
    await nextTick()
    expect(photos.trashRequest.value).toBeNull()
  })

  test('Space opens the viewer on the first selected item in the current sort; Escape clears the selection', async () => {
    await mountWith([S('s1')], 's1')
    q<HTMLButtonElement>('[data-test="photo-sort"]')!.click()
    await nextTick()
    q<HTMLButtonElement>('[data-test="photo-sort-entry"][data-key="name-asc"]')!.click()
    await nextTick()
    photos.onCellClick(photos.photos.value[0], { shiftKey: false, metaKey: false, ctrlKey: false })
    photos.onCellClick(photos.photos.value[1], { shiftKey: false, metaKey: false, ctrlKey: true })
    key(' ')
    expect(photos.focusId.value).toBe(uid(2))
    // The viewer open: the library's keys do nothing.
    expect(key('Escape').defaultPrevented).toBe(false)
    photos.closeFocus()
    key('Escape')
    expect(photos.selectedIds.value.size).toBe(0)
  })

  test('keys while a dialog is open, or typed in a field, do nothing', async () => {
    await mountWith([S('s1')], 's1')
    photos.selectAll()
    const dialog = pushDialog()
    expect(key('Delete').defaultPrevented).toBe(false)
    expect(key(' ').defaultPrevented).toBe(false)
    removeDialog(dialog)
    expect(photos.trashRequest.value).toBeNull()
    expect(photos.focusId.value).toBeNull()
    const field = document.body.appendChild(Object.assign(document.createElement('input'), { type: 'text' }))
    photos.clearSelection()
    key('a', { ctrlKey: true }, field)
    expect(photos.selectedIds.value.size).toBe(0)
  })

  test('chips: the trash with its band, Ctrl+A selects the trash, Delete there does nothing, back to all', async () => {
    await mountWith([S('s1')], 's1')
    expect(text('[data-test="chip-all"]')).toBe('Toutes3')
    expect(text('[data-test="chip-trash"]')).toBe('Corbeille2')
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await flushPromises()
    expect(requests().filter((r) => r === 'GET /api/photos/session/s1?trashed=true')).toHaveLength(2)
    expect(text('[data-test="trash-band"]')).toContain('Corbeille — les photos sont restaurables pendant 30 jours.')
    key('a', { ctrlKey: true })
    await nextTick()
    expect([...photos.selectedIds.value].sort()).toEqual([uid(11), uid(12)])
    expect(text('[data-test="selection-count"]')).toBe('2 sélectionnées')
    expect(key('Delete').defaultPrevented).toBe(false)
    expect(photos.trashRequest.value).toBeNull()
    q<HTMLButtonElement>('[data-test="chip-all"]')!.click()
    await nextTick()
    expect(photos.showTrash.value).toBe(false)
    expect(photos.selectedIds.value.size).toBe(0)
  })

  test('emptying with SUPPRIMER: records, then files, then the status', async () => {
    useAuth().user.value = { id: 'u1', name: 'U', email: 'u@x', slug: null, watermark_config: null, public_s3_destination_id: null }
    let emptied = false
    answer('DELETE /api/photos/session/s1/trash', () => ((emptied = true), ok({ removed: 2, ids: [uid(11), uid(12)] })))
    answer('/api/photos/session/s1?trashed=true', () => ok(emptied ? [] : TRASH))
    await mountWith([S('s1')], 's1')
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await flushPromises()
    q<HTMLButtonElement>('[data-test="empty-trash"]')!.click()
    await nextTick()
    expect(text('[data-test="empty-message"]')).toBe('⚠️ Action définitive. Les 2 photos de la corbeille seront supprimées de votre ' +
      'ordinateur et de vos stockages cloud. Cette action ne peut pas être annulée.')
    expect(text('.vt-confirm__hint')).toBe('Tapez SUPPRIMER pour confirmer.')
    const field = q<HTMLInputElement>('.vt-confirm__typed input')!
    field.value = 'supprimer'
    field.dispatchEvent(new Event('input'))
    await nextTick()
    expect(q<HTMLButtonElement>('[data-confirm]')!.disabled).toBe(true)
    field.value = ' SUPPRIMER '
    field.dispatchEvent(new Event('input'))
    await nextTick()
    q<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(host.calls.find((c) => c.name === 'delete_image_files')?.args.uuids).toEqual([uid(11), uid(12)])
    expect(q('[data-confirm]')).toBeNull()
    expect(photos.showTrash.value).toBe(false)
    expect(text('[data-test="status-message"]')).toBe('2 photos supprimées définitivement.')
    useAuth().user.value = null
  })

  test('a failed emptying keeps the dialog open with the text, also under the header', async () => {
    useAuth().user.value = { id: 'u1', name: 'U', email: 'u@x', slug: null, watermark_config: null, public_s3_destination_id: null }
    answer('DELETE /api/photos/session/s1/trash', { status: 409, body: { error: 'Séance protégée' } })
    await mountWith([S('s1')], 's1')
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await flushPromises()
    await typedEmptying()
    q<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(text('[data-test="empty-error"]')).toBe('Séance protégée')
    expect(text('[data-test="library-error"]')).toBe('Séance protégée')
    useAuth().user.value = null
  })

  test('files that stay after an emptying: the dialog says so, Enter retries, and it closes only once they are gone', async () => {
    useAuth().user.value = { id: 'u1', name: 'U', email: 'u@x', slug: null, watermark_config: null, public_s3_destination_id: null }
    let emptied = false
    answer('DELETE /api/photos/session/s1/trash', () => ((emptied = true), ok({ removed: 2, ids: [uid(11), uid(12)] })))
    answer('/api/photos/session/s1?trashed=true', () => ok(emptied ? [] : TRASH))
    const failures = ['Suppression cloud incomplète — les fichiers locaux ont été conservés. b : connexion impossible (timeout)',
      'Fichiers locaux non supprimés : /lib/' + uid(11)]
    host.commands.delete_image_files = () => {
      const f = failures.shift()
      if (f) throw f
      return 4
    }
    const before = host.calls.length
    await mountWith([S('s1')], 's1')
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await flushPromises()
    const field = await typedEmptying()
    const enter = () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    enter()
    await flushPromises()
    const first = 'Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : Suppression cloud incomplète — les ' +
      'fichiers locaux ont été conservés. b : connexion impossible (timeout)'
    expect(text('[data-test="empty-error"]')).toBe(first)
    expect(text('[data-test="empty-message"]')).toBe("Les fichiers de 2 photos retirées de la corbeille n'ont pas pu être supprimés : " +
      'ils restent sur votre ordinateur ou dans vos stockages cloud. Réessayez pour les supprimer.')
    expect(q('[data-confirm]')?.textContent?.trim()).toBe('Réessayer')
    expect(JSON.parse(localStorage.getItem('vantel2-pending-file-deletions')!).u1.map((f: { id: string }) => f.id)).toEqual([uid(11), uid(12)])

    // The natural retry: Enter again. The local folders stay: still no success.
    enter()
    await flushPromises()
    expect(q('[data-confirm]')).not.toBeNull()
    expect(text('[data-test="empty-error"]')).toBe('Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : ' +
      'Fichiers locaux non supprimés : /lib/' + uid(11))
    expect(text('[data-test="library-error"]')).toBe(text('[data-test="empty-error"]'))
    expect(requests().filter((r) => r.startsWith('DELETE'))).toEqual(['DELETE /api/photos/session/s1/trash'])

    // Closed, the band's button still reaches the retry; this time the files go.
    q<HTMLButtonElement>('.vt-modal__close')?.click()
    await nextTick()
    expect(q<HTMLButtonElement>('[data-test="empty-trash"]')!.disabled).toBe(false)
    await typedEmptying()
    q<HTMLButtonElement>('[data-confirm]')!.click()
    await flushPromises()
    expect(q('[data-confirm]')).toBeNull()
    expect(text('[data-test="library-error"]')).toBeUndefined()
    expect(text('[data-test="status-message"]')).toBe('2 photos supprimées définitivement.')
    expect(host.calls.slice(before).filter((c) => c.name === 'delete_image_files').map((c) => c.args.uuids)).toEqual([
      [uid(11), uid(12)], [uid(11), uid(12)], [uid(11), uid(12)]])
    expect(localStorage.getItem('vantel2-pending-file-deletions')).toBeNull()
    expect(q<HTMLButtonElement>('[data-test="empty-trash"]')?.disabled ?? true).toBe(true)
    useAuth().user.value = null
  })

  test('a protected session: no word to type, the emptying cannot be confirmed', async () => {
    await mountWith([S('s1', { delete_protected: true })], 's1')
    q<HTMLButtonElement>('[data-test="chip-trash"]')!.click()
    await flushPromises()
    q<HTMLButtonElement>('[data-test="empty-trash"]')!.click()
    await nextTick()
    expect(text('[data-test="empty-message"]')).toBe('Cette séance est protégée contre la suppression. Désactivez d\'abord la ' +
      'protection (icône cadenas) pour pouvoir vider la corbeille.')
    expect(q('.vt-confirm__typed')).toBeNull()
    expect(q<HTMLButtonElement>('[data-confirm]')!.disabled).toBe(true)
  })

  test('an empty session shows the empty state only; with items in the trash it shows the body', async () => {
    answer('/api/photos/session/s1', ok([]))
    answer('/api/photos/session/s1?trashed=true', ok([]))
    await mountWith([S('s1', { photo_count: 0, video_count: 0 })], 's1')
    expect(text('[data-test="library-empty"]')).toContain('Cette séance est vide')
    expect(q('[data-test="status-bar"]')).toBeNull()
    wrapper!.unmount()
    answer('/api/photos/session/s1?trashed=true', ok(TRASH))
    wrapper = mount(LibraryView, { attachTo: document.body })
    await flushPromises()
    expect(q('[data-test="library-empty"]')).toBeNull()
    expect(q('[data-test="chip-trash"]')).not.toBeNull()
  })

  test('the sort button needs two items; the density slider is absent in the loupe', async () => {
    await mountWith([S('s1')], 's1')
    expect(q('[data-test="photo-sort"]')).not.toBeNull()
    expect(q('[data-test="density"]')).not.toBeNull()
    q<HTMLButtonElement>('[data-test="view-loupe"]')!.click()
    await flushPromises()
    expect(q('[data-test="loupe"]')).not.toBeNull()
    expect(q('[data-test="density"]')).toBeNull()
    photos.photos.value = photos.photos.value.slice(0, 1)
    await flushPromises()
    expect(q('[data-test="photo-sort"]')).toBeNull()
    photos.photos.value = []
    await flushPromises()
    expect(q('[data-test="loupe"]')).toBeNull()
    expect(q('[data-test="library-scroll"]')).not.toBeNull()
    photos.enterGrid()
  })

  test('leaving the session resets the media store', async () => {
    await mountWith([S('s1')], 's1')
    expect(photos.loadedSessionId.value).toBe('s1')
    sessions.select(null)
    await flushPromises()
    expect(photos.loadedSessionId.value).toBeNull()
    expect(q('[data-test="overview"]')).not.toBeNull()
  })
})

