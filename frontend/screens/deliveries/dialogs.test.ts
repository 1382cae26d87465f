import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import type { AccessCode, Photo, Section, Session } from '../../shell/records'
import { useNavigation } from '../../shell/useNavigation'
import { useSessions } from '../../shell/useSessions'
import { createPhotosStore, type PhotosStore } from '../library/usePhotos'
import { createDeliveriesStore, type DeliveriesStore } from './useDeliveries'
import { createPhotoLookup, type PhotoLookup } from './usePhotoLookup'

const h = vi.hoisted(() => ({
  deliveries: null as unknown as DeliveriesStore,
  photos: null as unknown as PhotosStore,
  lookup: null as unknown as PhotoLookup,
}))
vi.mock('./useDeliveries', async (orig) => ({ ...(await orig<typeof import('./useDeliveries')>()), useDeliveries: () => h.deliveries }))
vi.mock('../library/usePhotos', async (orig) => ({ ...(await orig<typeof import('../library/usePhotos')>()), usePhotos: () => h.photos }))
vi.mock('./usePhotoLookup', async (orig) => ({ ...(await orig<typeof import('./usePhotoLookup')>()), usePhotoLookup: () => h.lookup }))
const { default: AccessCodeModal } = await import('./AccessCodeModal.vue')
const { default: AddPhotosModal } = await import('./AddPhotosModal.vue')
const { default: DeliveriesView } = await import('./DeliveriesView.vue')

function service(routes: Record<string, Route>) {
  const s = scriptedApi(routes)
  h.deliveries = createDeliveriesStore({ api: s.api, token: () => 'tok' })
  h.photos = createPhotosStore({ api: s.api })
  h.lookup = createPhotoLookup({ api: s.api })
  return s
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const $$ = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => ($(sel)?.textContent ?? '').replace(/\s+/g, ' ').trim()
const click = async (sel: string) => {
  $<HTMLElement>(sel)!.click()
  await flushPromises()
}
async function type(sel: string, value: string) {
  const el = $<HTMLInputElement>(sel)!
  el.value = value
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}

const sections: Section[] = [{ id: 's1', name: 'Cérémonie', photo_ids: [] }, { id: 's2', name: 'Portraits', photo_ids: [] }]

afterEach(() => {
  document.body.innerHTML = ''
  useSessions().reset()
  useNavigation().reset()
})

describe('AccessCodeModal', () => {
  function open(props: Partial<{ code: AccessCode; sections: Section[]; allowSectionRestrict: boolean }> = {}) {
    const s = service({
      'POST /api/access-codes': () => ({ status: 201, body: { id: 'c', code: 'ABCDEFGH' } }),
      'PUT /api/access-codes/c1': () => ({ status: 200, body: {} }),
      'GET /api/access-codes/delivery/d': () => ({ status: 200, body: [] }),
    })
    const w = mount(AccessCodeModal, { props: { deliveryId: 'd', sections, allowSectionRestrict: true, ...props }, attachTo: document.body })
    const sent = () => s.seen.filter((c) => c.method !== 'GET').map((c) => c.body)
    return { w, sent }
  }

  test('a new code without input: label null, no free download, the whole delivery', async () => {
    const { w, sent } = open()
    expect(text('.vt-modal__title')).toBe("Nouveau code d'accès")
    await click('[data-test="code-save"]')
    expect(sent()).toEqual([{ deliveryId: 'd', label: null, freeDownloads: 0, sectionIds: [] }])
    expect(w.emitted('saved')).toHaveLength(1)
  })

  test.each([
    ['   ', '', null, 0], ['  Famille  ', '3', 'Famille', 3], ['x', '-1', 'x', -1], ['x', '2.5', 'x', 2.5],
  ])('label %j and free downloads %j are sent as %j and %j', async (label, free, wantLabel, wantFree) => {
    const { sent } = open()
    await type('[data-test="code-label"]', label)
    await type('[data-test="code-free"]', free)
    await click('[data-test="code-save"]')
    expect(sent()[0]).toMatchObject({ label: wantLabel, freeDownloads: wantFree })
  })

  test('sections in the order chosen; the warning while none is chosen; unticking sends none and keeps the choice', async () => {
    const { sent } = open()
    await click('[data-test="code-restrict"]')
    expect(text('[data-test="code-warning"]')).toBe('Sélectionnez au moins une section, sinon le code voit toute la livraison.')
    const chips = $$('[data-test="code-section"]')
    expect(chips.map((c) => c.textContent)).toEqual(['Cérémonie', 'Portraits'])
    chips[1].click()
    chips[0].click()
    await flushPromises()
    expect($('[data-test="code-warning"]')).toBeNull()
    await click('[data-test="code-save"]')
    expect(sent()[0]).toMatchObject({ sectionIds: ['s2', 's1'] })
    await click('[data-test="code-restrict"]')
    await click('[data-test="code-save"]')
    expect(sent()[1]).toMatchObject({ sectionIds: [] })
    await click('[data-test="code-restrict"]')
    expect($$('[data-test="code-section"]').map((c) => c.getAttribute('aria-pressed'))).toEqual(['true', 'true'])
  })

  test('ticked with nothing chosen, the code sees the whole delivery', async () => {
    const { sent } = open()
    await click('[data-test="code-restrict"]')
    await click('[data-test="code-save"]')
    expect(sent()[0]).toMatchObject({ sectionIds: [] })
  })

  test.each([
    ['one section', { sections: [sections[0]], allowSectionRestrict: true }],
    ['restriction not allowed', { sections, allowSectionRestrict: false }],
  ])('%s: no restriction shown; a new code gets none, an edited one sends back its own', async (_name, props) => {
    const created = open(props)
    expect($('[data-test="code-restrict"]')).toBeNull()
    await click('[data-test="code-save"]')
    expect(created.sent()[0]).toMatchObject({ sectionIds: [] })
    document.body.innerHTML = ''
    const code: AccessCode = { id: 'c1', code: 'ABCDEFGH', label: 'Témoins', free_downloads: 2, section_ids: ['gone', 's1'] }
    const edited = open({ ...props, code })
    expect(text('.vt-modal__title')).toBe('Modifier le code')
    await click('[data-test="code-save"]')
    expect(edited.sent()[0]).toEqual({ label: 'Témoins', freeDownloads: 2, sectionIds: ['gone', 's1'] })
  })

  test('editing shows the code\'s values, ticked, its sections marked', async () => {
    open({ code: { id: 'c1', code: 'ABCDEFGH', label: 'Témoins', free_downloads: 2, section_ids: ['s2'] } })
    expect($<HTMLInputElement>('[data-test="code-label"]')!.value).toBe('Témoins')
    expect($<HTMLInputElement>('[data-test="code-free"]')!.value).toBe('2')
    expect($<HTMLInputElement>('[data-test="code-restrict"]')!.checked).toBe(true)
    expect($$('[data-test="code-section"]').map((c) => c.getAttribute('aria-pressed'))).toEqual(['false', 'true'])
    expect(text('[data-test="code-save"]')).toBe('Enregistrer')
  })

  test('a refusal shows the service\'s text under the form, the dialog stays', async () => {
    service({ 'POST /api/access-codes': () => ({ status: 400, body: { error: 'Nombre de téléchargements gratuits invalide' } }) })
    const w = mount(AccessCodeModal, { props: { deliveryId: 'd', sections, allowSectionRestrict: true }, attachTo: document.body })
    await type('[data-test="code-free"]', '-1')
    await click('[data-test="code-save"]')
    expect(text('[data-test="code-error"]')).toBe('Nombre de téléchargements gratuits invalide')
    expect(w.emitted('saved')).toBeUndefined()
  })
})

describe('AddPhotosModal', () => {
  const photo = (id: string, extra: Partial<Photo> = {}) => ({ id, format: 'jpg', media_type: 'photo', session_id: 'own', ...extra })
  const session = (id: string, name: string, photo_count: number) => ({ id, name, photo_count, video_count: 0 }) as Session

  async function open(section: Section, routes: Record<string, Route> = {}, own = [photo('a'), photo('b'), photo('c')]) {
    const s = service({
      'GET /api/photos/session/own': () => ({ status: 200, body: own }),
      'POST /api/photos/lookup': (_m, body) => ({
        status: 200,
        body: { photos: (body as { ids: string[] }).ids.map((id) => photo(id, { media_type: id.startsWith('v') ? 'video' : 'photo' })), urls: {} },
      }),
      'POST /api/sections/sec/photos': () => ({ status: 200, body: {} }),
      ...routes,
    })
    await h.photos.load('own')
    useSessions().sessions.value = [session('own', 'Mariage', 3), session('other', 'Studio', 2), session('empty', 'Vide', 0), session('vids', 'Clips', 1)]
    const w = mount(AddPhotosModal, { props: { section }, attachTo: document.body })
    await flushPromises()
    return { w, s }
  }

  test('wording: the title, what is available and what is selected (agreement by kind)', async () => {
    await open({ id: 'sec', name: 'Cérémonie', photo_ids: ['c'] }, {}, [photo('a'), photo('b'), photo('c'), photo('v1', { media_type: 'video' })])
    expect(text('.vt-modal__title')).toBe('Ajouter des photos ou des vidéos à « Cérémonie »')
    expect(text('[data-test="add-info"]')).toBe('3 éléments disponibles')
    const cells = $$('[data-test="add-cell"]')
    expect(cells.map((c) => c.textContent!.trim())).toEqual(['JPG', 'JPG', 'JPG'])
    cells[0].click()
    cells[1].click()
    await flushPromises()
    expect(text('[data-test="add-info"]')).toBe('3 éléments disponibles · 2 sélectionnées')
    cells[2].click()
    await flushPromises()
    expect(text('[data-test="add-info"]')).toBe('3 éléments disponibles · 3 sélectionnés')
    expect(text('[data-test="add-submit"]')).toBe('Ajouter 3')
  })

  test('one video available reads "1 vidéo disponible"; everything already in: the note, no select-all, add disabled', async () => {
    await open({ id: 'sec', name: 'Clips', photo_ids: ['a'] }, {}, [photo('a'), photo('v1', { media_type: 'video' })])
    expect(text('[data-test="add-info"]')).toBe('1 vidéo disponible')
    document.body.innerHTML = ''
    await open({ id: 'sec', name: 'Tout', photo_ids: ['a', 'b', 'c'] })
    expect(text('[data-test="add-all-in"]')).toBe('Tout le contenu de la séance est déjà dans cette section.')
    expect($('[data-test="add-select-all"]')).toBeNull()
    expect($<HTMLButtonElement>('[data-test="add-submit"]')!.disabled).toBe(true)
    expect(text('[data-test="add-submit"]')).toBe('Ajouter')
  })

  test('select all, then add in the selection\'s order; the dialog closes', async () => {
    const { w, s } = await open({ id: 'sec', name: 'A', photo_ids: ['b'] }, {
      'GET /api/deliveries/d': () => ({ status: 200, body: { id: 'd', sections: [] } }),
    })
    await click('[data-test="add-select-all"]')
    await click('[data-test="add-submit"]')
    expect(s.seen.find((c) => c.path === '/api/sections/sec/photos')!.body).toEqual({ photoIds: ['a', 'c'] })
    expect(w.emitted('close')).toHaveLength(1)
  })

  test('sources: other sessions holding media; another session\'s items, then back while a load runs drops the late list', async () => {
    const held = deferred()
    await open({ id: 'sec', name: 'A', photo_ids: [] }, {
      'GET /api/photos/session/other': () => held.promise,
      'GET /api/photos/session/vids': () => ({ status: 200, body: [photo('v9', { media_type: 'video' })] }),
    })
    await click('[data-test="add-other"]')
    expect($$('[data-test="add-source"]').map((b) => b.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['Studio 2', 'Clips 1'])
    $$('[data-test="add-source"]')[0].click()
    await flushPromises()
    expect(text('[data-test="add-loading"]')).toBe('Chargement…')
    await click('[data-test="add-back"]')
    expect($('[data-test="add-loading"]')).toBeNull()
    held.resolve({ status: 200, body: [photo('o1'), photo('o2')] })
    await flushPromises()
    expect(text('[data-test="add-info"]')).toBe('3 photos disponibles')
    expect($('[data-test="add-sources"]')).toBeNull()

    await click('[data-test="add-other"]')
    $$('[data-test="add-source"]')[1].click()
    await flushPromises()
    expect(text('[data-test="add-info"]')).toBe('Séance « Clips » · 1 vidéo disponible')
    expect(text('.vt-modal__title')).toBe('Ajouter des vidéos à « A »')
  })

  test('a superseded load neither ends "Chargement…" nor writes its error; the current one does', async () => {
    const first = deferred()
    const second = deferred()
    await open({ id: 'sec', name: 'A', photo_ids: [] }, {
      'GET /api/photos/session/other': () => first.promise,
      'GET /api/photos/session/vids': () => second.promise,
    })
    await click('[data-test="add-other"]')
    $$('[data-test="add-source"]')[0].click()
    await flushPromises()
    await click('[data-test="add-back"]')
    await click('[data-test="add-other"]')
    $$('[data-test="add-source"]')[1].click()
    await flushPromises()
    first.resolve({ status: 500 } as Answer)
    await flushPromises()
    expect(text('[data-test="add-loading"]')).toBe('Chargement…')
    expect($('[data-test="add-error"]')).toBeNull()
    second.resolve({ status: 404 } as Answer)
    await flushPromises()
    expect($('[data-test="add-loading"]')).toBeNull()
    expect(text('[data-test="add-error"]')).toBe('Contenu de la séance introuvable')
    expect($('[data-test="add-grid"]')).toBeNull()
    expect($('[data-test="add-all-in"]')).toBeNull()
  })

  test('no other session holding media: no "Depuis une autre séance"', async () => {
    service({ 'GET /api/photos/session/own': () => ({ status: 200, body: [photo('a')] }) })
    await h.photos.load('own')
    useSessions().sessions.value = [session('own', 'Mariage', 1), session('empty', 'Vide', 0)]
    mount(AddPhotosModal, { props: { section: { id: 'sec', name: 'A', photo_ids: [] } }, attachTo: document.body })
    await flushPromises()
    expect($('[data-test="add-other"]')).toBeNull()
  })

  test.each([
    ['photos', [photo('a'), photo('b')], '2 photos ajoutées à la section, mais la liste n’a pas pu être actualisée : Service injoignable — vérifiez la connexion'],
    ['one video', [photo('v1', { media_type: 'video' })], '1 vidéo ajoutée à la section, mais la liste n’a pas pu être actualisée : Service injoignable — vérifiez la connexion'],
  ])('%s added but the delivery not read again: the dialog says both, and no longer offers them', async (_, own, said) => {
    let reads = 0
    const { w, s } = await open({ id: 'sec', name: 'A', photo_ids: [] }, {
      'GET /api/deliveries/d': () => (++reads === 1 ? { status: 200, body: { id: 'd', sections: [{ id: 'sec', name: 'A', photo_ids: [] }] } }
        : Promise.reject(new TypeError('Failed to fetch'))),
    }, own)
    await h.deliveries.loadDetail('d')
    await click('[data-test="add-select-all"]')
    await click('[data-test="add-submit"]')
    expect(s.seen.filter((c) => c.path === '/api/sections/sec/photos')).toHaveLength(1)
    expect(text('[data-test="add-error"]')).toBe(said)
    expect($('[data-test="add-all-in"]')).not.toBeNull()
    expect(text('[data-test="add-submit"]')).toBe('Ajouter')
    expect(w.emitted('close')).toBeUndefined()
  })

  test('a refused add shows its text and keeps the selection', async () => {
    const { w } = await open({ id: 'sec', name: 'A', photo_ids: [] }, { 'POST /api/sections/sec/photos': () => ({ status: 400, body: {} }) })
    await click('[data-test="add-cell"]')
    await click('[data-test="add-submit"]')
    expect(text('[data-test="add-error"]')).toBe('Ajout impossible')
    expect(text('[data-test="add-submit"]')).toBe('Ajouter 1')
    expect(w.emitted('close')).toBeUndefined()
  })
})

describe('DeliveriesView', () => {
  const list = (ids: string[], extra: Record<string, unknown> = {}) => ({
    status: 200, body: ids.map((id) => ({ id, name: `Livraison ${id}`, session_name: 'Mariage', theme: 'wedding', access_mode: 'public', photo_count: 4, code_count: 1, ...extra })),
  })

  beforeEach(() => {
    useSessions().sessions.value = [{ id: 's1', name: 'Mariage Claire', photo_count: 3, video_count: 0 } as Session]
  })

  test('all deliveries: the cards with their session, badges and counts; no create button', async () => {
    service({ 'GET /api/deliveries': () => list(['a', 'b'], { is_published: true }) })
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect(text('[data-test="deliveries-title"]')).toBe('Livraisons')
    expect($('[data-test="new-delivery"]')).toBeNull()
    expect($$('[data-test="delivery-card"]')).toHaveLength(2)
    expect(text('[data-test="delivery-session"]')).toBe('Mariage')
    expect([text('[data-test="badge-theme"]'), text('[data-test="badge-access"]')]).toEqual(['Mariage', 'Lien public'])
    expect(text('[data-test="delivery-card"]')).toContain('Publiée')
    await click('[data-test="delivery-card"]')
    expect(useNavigation().openDeliveryId.value).toBe('a')
  })

  test('an empty account: "Aucune livraison" with the media wording', async () => {
    service({ 'GET /api/deliveries': () => list([]) })
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect(text('[data-test="deliveries-empty"] h2')).toBe('Aucune livraison')
    expect(text('[data-test="deliveries-empty"] p')).toBe('Ouvrez une séance et créez une livraison pour partager des photos avec un client.')
    expect($('[data-test="new-delivery-empty"]')).toBeNull()
  })

  test('session scope: title, back to the session, "Nouvelle livraison" creates and opens the delivery', async () => {
    const s = service({
      'GET /api/deliveries/session/s1': () => list([]),
      'POST /api/deliveries': () => ({ status: 201, body: { id: 'new' } }),
    })
    const nav = useNavigation()
    nav.openSessionDeliveries('s1')
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect(text('[data-test="deliveries-title"]')).toBe('Mariage Claire')
    expect(text('[data-test="deliveries-back"]')).toBe('Retour à Mariage Claire')
    expect(text('[data-test="deliveries-empty"]')).toContain('Créez une livraison pour partager une sélection de cette séance avec votre client.')
    await click('[data-test="new-delivery-empty"]')
    await type('[data-test="delivery-name-input"]', '  Galerie  ')
    await click('[data-test="delivery-save"]')
    expect(s.seen.find((c) => c.method === 'POST')!.body).toEqual({ sessionId: 's1', name: 'Galerie', theme: 'modern', accessMode: 'code' })
    expect(nav.openDeliveryId.value).toBe('new')
    nav.closeDelivery()
    await click('[data-test="deliveries-back"]')
    expect([nav.view.value, nav.deliveriesSessionId.value, useSessions().selectedId.value]).toEqual(['library', null, 's1'])
  })

  test('a session not in the list: "Séance" and "Retour à la séance"', async () => {
    service({ 'GET /api/deliveries/session/zz': () => list([]) })
    useNavigation().openSessionDeliveries('zz')
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect([text('[data-test="deliveries-title"]'), text('[data-test="deliveries-back"]')]).toEqual(['Séance', 'Retour à la séance'])
  })

  test('a session\'s list shows only when fetched for that session: a late or failed fetch shows no other session\'s', async () => {
    const held = deferred()
    let s2 = (): Answer | Promise<Answer> => ({ status: 500 })
    service({
      'GET /api/deliveries/session/s1': () => list(['one']),
      'GET /api/deliveries/session/s2': () => s2(),
    })
    const nav = useNavigation()
    nav.openSessionDeliveries('s1')
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect($$('[data-test="delivery-card"]')).toHaveLength(1)
    nav.openSessionDeliveries('s2')
    await flushPromises()
    expect($$('[data-test="delivery-card"]')).toHaveLength(0)
    expect($('[data-test="deliveries-empty"]')).not.toBeNull()
    s2 = () => held.promise
    nav.openSessionDeliveries('s1')
    await flushPromises()
    nav.openSessionDeliveries('s2')
    await flushPromises()
    expect($('[data-test="deliveries-loading"]')).not.toBeNull()
    held.resolve(list(['two']))
    await flushPromises()
    expect($$('[data-test="delivery-card"]').map((c) => c.querySelector('.name')!.textContent)).toEqual(['Livraison two'])
  })

  test('while a load runs, a filled list stays without the spinner', async () => {
    const held = deferred()
    let answer = (): Answer | Promise<Answer> => list(['a'])
    service({ 'GET /api/deliveries': () => answer() })
    await h.deliveries.fetchAll()
    answer = () => held.promise
    mount(DeliveriesView, { attachTo: document.body })
    await flushPromises()
    expect(h.deliveries.loading.value).toBe(true)
    expect($('[data-test="deliveries-loading"]')).toBeNull()
    expect($$('[data-test="delivery-card"]')).toHaveLength(1)
    held.resolve(list(['a', 'b']))
    await flushPromises()
    expect($$('[data-test="delivery-card"]')).toHaveLength(2)
  })
})
