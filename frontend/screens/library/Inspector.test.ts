// The inspector column over the application's stores, a scripted service and
// a fake desktop host: its faces, the backup box, the local presence check,
// the title field, the video retry and the move note.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { deferred, signInScripted, type Answer, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import type { Session } from '../../shell/records'

const routes: Record<string, Route> = {}
const exists: Record<string, boolean | (() => Promise<boolean>)> = {}
const host = createFakeHost({
  isDesktop: true,
  commands: { get_cache_dir: () => '/lib', local_variants: () => ({}) },
  services: { 'fs.exists': ({ path }) => { const v = exists[String(path)]; return typeof v === 'function' ? v() : v === true } },
})
const service = signInScripted(routes, host)

const { default: Inspector } = await import('./Inspector.vue')
const { usePhotos } = await import('./usePhotos')
const { useSessions } = await import('../../shell/useSessions')
const { useDestinations } = await import('../../cloud/useDestinations')
const { useVideoJobs } = await import('../../media/useVideoJobs')

const uid = (n: number) => `0a1b2c3d-0000-4000-8000-${String(n).padStart(12, '0')}`
const item = (n: number, extra: Record<string, unknown> = {}) =>
  ({ id: uid(n), session_id: 's1', original_filename: `IMG_${n}.JPG`, format: 'jpg', width: 3000, height: 2000, file_size_bytes: 1024, ...extra })
const S = (id: string, extra: Partial<Session> = {}): Session => ({
  id, name: `Séance ${id}`, type: 'mariage', shoot_date: null, created_at: '2025-06-01', location: null, client_id: null,
  photo_count: 3, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'cloud', ...extra,
})
const ok = (body: unknown): Answer => ({ status: 200, body })
const DEST = (id: string, name: string) => ({ id, name, endpoint: 'e', bucket: 'b', region: null, access_key_id: 'k', priority: 0, managed: false, quota_bytes: null })

const photos = usePhotos()
const sessions = useSessions()
const destinations = useDestinations()
const videos = useVideoJobs()
let wrapper: VueWrapper | null = null
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => q(sel)?.textContent?.replace(/\s+/g, ' ').trim()
/** The texts of an element's children, empty ones (icons) left out. */
const parts = (sel: string) => [...(q(sel)?.children ?? [])].map((c) => c.textContent?.trim() ?? '').filter((t) => t !== '')

async function open(list: Record<string, unknown>[]) {
  routes['/api/photos/session/s1'] = () => ok(list)
  routes['/api/photos/session/s1/urls'] = () => ok({ urls: {} })
  routes['/api/photos/session/s1?trashed=true'] = () => ok([])
  await photos.load('s1')
  wrapper = mount(Inspector, { attachTo: document.body })
  await flushPromises()
}

beforeEach(() => {
  destinations.destinations.value = [DEST('d1', 'Vantel'), DEST('d2', 'Mon S3')]
  destinations.loaded.value = true
  sessions.sessions.value = [S('s1'), S('s2', { name: 'Portraits studio' })]
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  photos.forgetAccount()
  destinations.reset()
  videos.reset()
  sessions.reset()
  service.seen.length = 0
  for (const k of Object.keys(routes)) delete routes[k]
  for (const k of Object.keys(exists)) delete exists[k]
  host.calls.length = 0
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('faces', () => {
  test('nothing selected in a session of videos only', async () => {
    await open([item(1, { media_type: 'video', format: 'mp4' }), item(2, { media_type: 'video', format: 'mp4' })])
    expect(text('[data-test="insp-empty-title"]')).toBe('Aucune vidéo sélectionnée')
    expect(text('[data-test="insp-empty-hint"]')).toBe('Sélectionnez une vidéo pour voir ses métadonnées et son statut de sauvegarde.')
  })

  test('ten selected: nine thumbnails, the count 10, the total size and the bulk buttons', async () => {
    await open(Array.from({ length: 10 }, (_, i) => item(i + 1, i === 0 ? { media_type: 'video', format: 'mp4' } : {})))
    photos.selectAll()
    await nextTick()
    expect(text('[data-test="insp-head"]')).toBe('10 éléments sélectionnés')
    expect(all('[data-test="insp-thumb"]')).toHaveLength(9)
    expect(text('[data-test="insp-selection"]')).toBe('9 photos · 1 vidéo')
    expect(text('[data-test="insp-size"]')).toBe('10.0 Ko')
    expect(q('[data-test="insp-trash"]')).not.toBeNull()
    q<HTMLButtonElement>('[data-test="insp-trash"]')!.click()
    expect(photos.trashRequest.value).toHaveLength(10)
  })

  test('one unsaved among synced items reads "Pas encore sauvegardée"', async () => {
    await open([item(1), item(2), item(3, { session_id: 's9' })])
    photos.selectAll()
    await nextTick()
    expect(text('[data-test="insp-backup"]')).toBe('Sauvegardée')
    // An item of a session whose upload failed is not saved.
    const importer = (await import('../../media/useImport')).useImport()
    importer.sessionsWithSyncFailures.value = new Set(['s9'])
    await nextTick()
    expect(text('[data-test="insp-backup"]')).toBe('Pas encore sauvegardée')
    importer.sessionsWithSyncFailures.value = new Set()
  })

  test('one item: the head, the camera panel, previous and next wrapping, the version', async () => {
    await open([item(1), item(2, { date_taken: '2024:05:01 14:23:11', version: 3 }), item(3)])
    photos.selectOne(uid(2))
    await flushPromises()
    expect(text('[data-test="insp-head"]')).toBe('IMG_2.JPG')
    expect(text('[data-test="lcd-time"]')).toBe('14:23:11')
    expect(text('[data-test="lcd-date"]')).toBe('2024-05-01 14:23:11')
    expect(text('[data-test="insp-version"]')).toBe('version 3')
    q<HTMLButtonElement>('[data-test="insp-next"]')!.click()
    q<HTMLButtonElement>('[data-test="insp-next"]')!.click()
    await nextTick()
    expect([...photos.selectedIds.value]).toEqual([uid(1)])
    q<HTMLButtonElement>('[data-test="insp-prev"]')!.click()
    await nextTick()
    expect([...photos.selectedIds.value]).toEqual([uid(3)])
  })
})

describe('backup box', () => {
  test('the copies, a dot per destination by its status, and the local line', async () => {
    await open([item(1)])
    destinations.status.value = { d1: { state: 'connected', totalObjects: 0, totalSizeBytes: 0, error: null }, d2: { state: 'error', totalObjects: 0, totalSizeBytes: 0, error: 'x' } }
    photos.selectOne(uid(1))
    await flushPromises()
    expect(text('[data-test="insp-backup"]')).toBe('Sauvegardée · 2 copies')
    expect(all('[data-test="insp-dest"]').map((d) => d.textContent?.trim())).toEqual(['Vantel', 'Mon S3'])
    expect(all('[data-test="insp-dot"]').map((d) => d.dataset.color)).toEqual(['green', 'red'])
    expect(parts('[data-test="insp-local"]')).toEqual(['Cet ordinateur', 'pas en local'])
  })

  test('no destination: "Aucune destination cloud" / "à risque", unsaved without copies', async () => {
    destinations.destinations.value = []
    await open([item(1)])
    photos.selectOne(uid(1))
    await flushPromises()
    expect(parts('[data-test="insp-no-dest"]')).toEqual(['Aucune destination cloud', 'à risque'])
    expect(text('[data-test="insp-backup"]')).toBe('Pas encore sauvegardée')
  })

  test('a failed video shows its failure and "Réessayer" queues it again', async () => {
    await open([item(1, { media_type: 'video', format: 'mp4', version: 2 })])
    videos.failures.value = new Map([[uid(1), 'Envoi cloud en échec']])
    const enqueue = vi.spyOn(videos, 'enqueue').mockResolvedValue()
    photos.selectOne(uid(1))
    await flushPromises()
    expect(parts('[data-test="insp-video"]')).toEqual(['Vidéo', 'Envoi cloud en échec', 'Réessayer'])
    expect(q('[data-test="insp-video"]')!.classList.contains('danger')).toBe(true)
    expect(text('[data-test="insp-backup"]')).toBe('Pas encore sauvegardée · 2 copies')
    q<HTMLButtonElement>('[data-test="insp-retry"]')!.click()
    expect(enqueue).toHaveBeenCalledWith([{ id: uid(1), version: 2, sessionId: 's1' }])
    enqueue.mockRestore()
  })
})

describe('local presence', () => {
  test('the three checks at once; an answer for an item left is dropped', async () => {
    const slow = { thumb: deferred(), web: deferred(), original: deferred() }
    const hold = (d: { promise: Promise<unknown> }) => () => d.promise.then(() => true)
    exists[`/lib/${uid(1)}/thumb.jpg`] = hold(slow.thumb)
    exists[`/lib/${uid(1)}/web.jpg`] = hold(slow.web)
    exists[`/lib/${uid(1)}/original.jpg`] = hold(slow.original)
    exists[`/lib/${uid(2)}/thumb.jpg`] = true
    await open([item(1), item(2)])
    photos.selectOne(uid(1))
    await flushPromises()
    const asked = host.calls.filter((c) => c.name === 'fs.exists').map((c) => c.args.path)
    expect(asked).toEqual([`/lib/${uid(1)}/thumb.jpg`, `/lib/${uid(1)}/web.jpg`, `/lib/${uid(1)}/original.jpg`])
    photos.selectOne(uid(2))
    await flushPromises()
    expect(text('[data-test="insp-local-state"]')).toBe('aperçu en cache')
    for (const d of Object.values(slow)) d.resolve({ status: 200 })
    await flushPromises()
    expect(text('[data-test="insp-local-state"]')).toBe('aperçu en cache')
  })

  test('an id or a format that cannot name a file probes nothing', async () => {
    await open([item(1, { id: '../../etc' }), item(2, { format: 'x/../y' })])
    photos.selectOne('../../etc')
    await flushPromises()
    photos.selectOne(uid(2))
    await flushPromises()
    expect(host.calls.filter((c) => c.name === 'fs.exists')).toEqual([])
    expect(text('[data-test="insp-local-state"]')).toBe('pas en local')
  })
})

describe('title', () => {
  const title = () => q<HTMLInputElement>('[data-test="insp-title"]')!

  test('300 characters keep 255; blanks save null; Enter saves', async () => {
    const puts: unknown[] = []
    routes[`PUT /api/photos/${uid(1)}`] = (_m, body) => (puts.push(body), ok({}))
    await open([item(1, { title: 'Avant' })])
    photos.selectOne(uid(1))
    await flushPromises()
    expect(title().value).toBe('Avant')
    expect(title().placeholder).toBe('IMG_1.JPG')
    expect(title().maxLength).toBe(255)
    await wrapper!.find('[data-test="insp-title"]').setValue('x'.repeat(300))
    title().dispatchEvent(new FocusEvent('blur'))
    await flushPromises()
    expect(puts).toEqual([{ title: 'x'.repeat(255) }])
    expect(title().value).toBe('x'.repeat(255))
    await wrapper!.find('[data-test="insp-title"]').setValue('   ')
    title().focus()
    title().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(puts[1]).toEqual({ title: null })
    expect(title().value).toBe('')
  })

  test('a failure shows under the field and puts the stored title back; after moving to another item it leaves that field alone', async () => {
    const answer = deferred()
    routes[`PUT /api/photos/${uid(1)}`] = () => answer.promise
    await open([item(1, { title: 'Avant' }), item(2, { title: 'Autre' })])
    photos.selectOne(uid(1))
    await flushPromises()
    await wrapper!.find('[data-test="insp-title"]').setValue('Nouveau')
    title().dispatchEvent(new FocusEvent('blur'))
    await nextTick()
    photos.selectOne(uid(2))
    await nextTick()
    await wrapper!.find('[data-test="insp-title"]').setValue('en cours')
    answer.resolve({ status: 500, body: { error: 'x' } })
    await flushPromises()
    expect(title().value).toBe('en cours')
    expect(q('[data-test="insp-title-error"]')).toBeNull()
    expect(photos.photos.value[0].title).toBe('Avant')

    routes[`PUT /api/photos/${uid(2)}`] = () => ({ status: 500, body: { error: 'x' } })
    title().dispatchEvent(new FocusEvent('blur'))
    await flushPromises()
    expect(text('[data-test="insp-title-error"]')).toBe('Le titre n’a pas pu être enregistré')
    expect(title().value).toBe('Autre')
  })

  test('in the trash: the field disabled, no share nor move, "Restaurer"', async () => {
    routes['/api/photos/session/s1?trashed=true'] = () => ok([item(5, { is_trashed: true })])
    await open([item(1)])
    routes['/api/photos/session/s1?trashed=true'] = () => ok([item(5, { is_trashed: true })])
    photos.showTrash.value = true
    await photos.loadTrash('s1')
    photos.selectOne(uid(5))
    await flushPromises()
    expect(title().disabled).toBe(true)
    expect(q('[data-test="insp-share"]')).toBeNull()
    expect(q('[data-test="insp-move"]')).toBeNull()
    expect(text('[data-test="insp-restore"]')).toBe('Restaurer')
  })
})

describe('moving', () => {
  test('after a move of three the empty face shows the note for 4 s', async () => {
    routes['POST /api/photos/move'] = () => ok({ moved: 3 })
    routes['/api/sessions'] = () => ok([S('s1'), S('s2', { name: 'Portraits studio' })])
    await open([item(1), item(2), item(3), item(4)])
    photos.selectAll()
    photos.selectOne(uid(1))
    photos.onCellClick(photos.photos.value[1], { shiftKey: false, ctrlKey: true, metaKey: false })
    photos.onCellClick(photos.photos.value[2], { shiftKey: false, ctrlKey: true, metaKey: false })
    await nextTick()
    q<HTMLButtonElement>('[data-test="insp-move"]')!.click()
    await nextTick()
    expect(text('[data-test="move-lead"]')).toMatch(/^3 photos quitteront/)
    vi.useFakeTimers()
    q<HTMLElement>('[data-test="move-target"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await flushPromises()
    await flushPromises()
    expect(q('[data-test="move-modal"]')).toBeNull()
    expect(text('[data-test="insp-note"]')).toBe('Déplacé vers « Portraits studio ».')
    expect(text('[data-test="insp-empty-title"]')).toBe('Aucune photo sélectionnée')
    vi.advanceTimersByTime(3999)
    await nextTick()
    expect(q('[data-test="insp-note"]')).not.toBeNull()
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(q('[data-test="insp-note"]')).toBeNull()
  })

  test('a failed restore shows its text on the note line in the danger colour', async () => {
    await open([item(1)])
    routes['/api/photos/session/s1?trashed=true'] = () => ok([item(5, { is_trashed: true }), item(6, { is_trashed: true })])
    routes[`PUT /api/photos/${uid(5)}`] = () => ok({})
    routes[`PUT /api/photos/${uid(6)}`] = () => ({ status: 500, body: { error: 'x' } })
    routes['/api/sessions'] = () => ok([S('s1')])
    photos.showTrash.value = true
    await photos.loadTrash('s1')
    photos.selectAll()
    await flushPromises()
    q<HTMLButtonElement>('[data-test="insp-restore"]')!.click()
    await flushPromises()
    expect(text('[data-test="insp-note"]')).toBe('1 élément(s) n’ont pas pu être restaurés')
    expect(q('[data-test="insp-note"]')!.classList.contains('danger')).toBe(true)
  })
})
