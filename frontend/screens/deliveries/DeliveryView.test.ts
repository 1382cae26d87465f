import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import { setHost } from '../../shell/host'
import type { Photo } from '../../shell/records'
import { useNavigation } from '../../shell/useNavigation'
import type { PhotosStore } from '../library/usePhotos'
import { NO_STORAGE_PUBLISH } from './deliveryPage'
import { createDeliveriesStore, type DeliveriesStore } from './useDeliveries'
import { createOrdersStore, type OrdersStore } from './useOrders'
import { createPhotoLookup, type PhotoLookup } from './usePhotoLookup'

const h = vi.hoisted(() => ({
  deliveries: null as unknown as DeliveriesStore,
  orders: null as unknown as OrdersStore,
  lookup: null as unknown as PhotoLookup,
  photos: null as unknown as PhotosStore,
  destinations: null as unknown as { destinationCount: { value: number }; loaded: { value: boolean } },
  auth: null as unknown as { user: { value: { id: string; slug: string | null } | null } },
  copy: (async () => true) as (text: string) => Promise<boolean>,
}))
vi.mock('./useDeliveries', async (orig) => ({ ...(await orig<typeof import('./useDeliveries')>()), useDeliveries: () => h.deliveries }))
vi.mock('./useOrders', async (orig) => ({ ...(await orig<typeof import('./useOrders')>()), useOrders: () => h.orders }))
vi.mock('./usePhotoLookup', async (orig) => ({ ...(await orig<typeof import('./usePhotoLookup')>()), usePhotoLookup: () => h.lookup }))
vi.mock('../library/usePhotos', async (orig) => ({ ...(await orig<typeof import('../library/usePhotos')>()), usePhotos: () => h.photos }))
vi.mock('../../cloud/useDestinations', () => ({ useDestinations: () => h.destinations }))
vi.mock('../../shell/useAuth', () => ({ useAuth: () => h.auth }))
vi.mock('../../shell/clipboard', () => ({ copyText: (text: string) => h.copy(text) }))
const { default: DeliveryView } = await import('./DeliveryView.vue')

const ok = (body: unknown = {}): Answer => ({ status: 200, body })
const photo = (id: string, over: Partial<Photo> = {}) =>
  ({ id, session_id: 's1', original_filename: `${id}.jpg`, format: 'jpg', media_type: 'photo', file_size_bytes: 1, date_taken: null, ...over }) as Photo

/** The media store holding session s1, with signed thumbnails. */
function mediaStore(items: Photo[]) {
  const photos = shallowRef(items)
  return {
    photos, loadedSessionId: shallowRef('s1'), loading: shallowRef(false),
    srcFor: (id: string) => ({ thumb: photos.value.some((p) => p.id === id) ? `https://img.test/${id}.jpg` : '' }),
    ensureLoaded: vi.fn(async () => {}),
  } as unknown as PhotosStore
}

const detail = (id: string, over: Record<string, unknown> = {}) => ({
  id, name: `Galerie ${id}`, slug: `galerie-${id}`, session_id: 's1', theme: 'modern', access_mode: 'code', is_published: true,
  allow_downloads: true, sales_mode: 'shop', free_downloads_default: 0,
  sections: [{ id: `${id}-s1`, name: 'Cérémonie', photo_ids: ['a', 'b', 'c'] }], ...over,
})
const code = (id: string, text: string, over: Record<string, unknown> = {}) =>
  ({ id, code: text, label: null, free_downloads: 0, section_ids: [], ...over })
const product = (id: string, over: Record<string, unknown> = {}) => ({
  id, type: 'digital_unit', label: `Produit ${id}`, currency: 'EUR', default_price_cents: 1250, effective_price_cents: 1250,
  enabled: true, price_cents_override: null, free_price: false, suggested_price_cents: null, min_price_cents: null, ...over,
})

/** The read routes of one delivery; `over` replaces or adds routes. */
function routesOf(id: string, over: Record<string, Route> = {}, parts: { codes?: unknown[]; products?: unknown[]; activity?: unknown[]; detail?: Record<string, unknown> } = {}) {
  return {
    [`GET /api/deliveries/${id}`]: () => ok(detail(id, parts.detail)),
    [`GET /api/access-codes/delivery/${id}`]: () => ok(parts.codes ?? []),
    [`GET /api/activity-log/delivery/${id}`]: () => ok(parts.activity ?? []),
    [`GET /api/deliveries/${id}/products`]: () => ok(parts.products ?? []),
    [`GET /api/commerce/orders?deliveryId=${id}`]: () => ok([]),
    [`PUT /api/deliveries/${id}`]: () => ok({}),
    ...over,
  } as Record<string, Route>
}

let wrapper: VueWrapper | null = null
function service(routes: Record<string, Route>, opts: { storage?: number; loaded?: boolean; items?: Photo[] } = {}) {
  const s = scriptedApi({ 'POST /api/photos/lookup': () => ok({ photos: [], urls: {} }), ...routes })
  h.deliveries = createDeliveriesStore({ api: s.api, token: () => 'tok' })
  h.orders = createOrdersStore({ api: s.api, token: () => 'tok' })
  h.lookup = createPhotoLookup({ api: s.api })
  h.photos = mediaStore(opts.items ?? [photo('a'), photo('b'), photo('c')])
  h.destinations = { destinationCount: shallowRef(opts.storage ?? 1), loaded: shallowRef(opts.loaded ?? true) }
  h.auth = { user: shallowRef({ id: 'u1', slug: 'atelier' }) }
  const writes = () => s.seen.filter((c) => c.method !== 'GET' && c.path !== '/api/photos/lookup')
  return { ...s, writes }
}

async function open(id: string) {
  wrapper = mount(DeliveryView, { props: { deliveryId: id }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const $$ = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => ($(sel)?.textContent ?? '').replace(/\s+/g, ' ').trim()
const tid = (name: string) => `[data-test="${name}"]`
/** A counter tile: its number and its label. */
const tile = (key: string) => [...$(tid(`count-${key}`))!.querySelectorAll('span')].map((e) => e.textContent).join(' ')
async function click(sel: string) {
  $<HTMLElement>(sel)!.click()
  await flushPromises()
}
const tab = (key: string) => click(tid(`tab-${key}`))
async function commit(sel: string, value: string) {
  const el = $<HTMLInputElement>(sel)!
  el.value = value
  el.dispatchEvent(new Event('input'))
  el.dispatchEvent(new Event('change'))
  el.dispatchEvent(new Event('blur'))
  await flushPromises()
}

beforeEach(() => setHost(createFakeHost({ isDesktop: false, apiBase: 'https://vantel.test' })))
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  useNavigation().reset()
  setHost(null)
  vi.useRealTimers()
  h.copy = async () => true
})

describe('the frame', () => {
  test('A, then B whose answer comes late and whose codes are refused: nothing of A ever shows on B\'s page', async () => {
    const lateB = deferred()
    const s = service({
      ...routesOf('A', {}, { codes: [code('ca', 'AAAA2222')], products: [product('pa', { label: 'Tirage A' })],
        activity: [{ event_type: 'page_view', photo_id: null }] }),
      ...routesOf('B', { 'GET /api/deliveries/B': () => lateB.promise, 'GET /api/access-codes/delivery/B': () => ({ status: 500, body: { error: 'x' } }) }),
    })
    await open('A')
    expect(text(tid('delivery-name'))).toBe('Galerie A')
    await tab('orders')
    wrapper!.unmount()

    await open('B')
    expect($(tid('delivery-loading'))).not.toBeNull()
    expect(text(tid('delivery-page'))).toBe('')
    expect($(tid('tab-codes'))).toBeNull()
    lateB.resolve(ok(detail('B', { sections: [{ id: 'B-s1', name: 'Portraits', photo_ids: ['b'] }] })))
    await flushPromises()
    expect(text(tid('delivery-name'))).toBe('Galerie B')
    expect($$(tid('section-pill')).map((p) => p.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['Portraits 1'])
    expect($(tid('tab-badge-codes'))).toBeNull()
    await tab('codes')
    expect($(tid('codes-empty'))).not.toBeNull()
    await tab('products')
    expect($(tid('products-empty'))).not.toBeNull()
    await tab('activity')
    expect(tile('page_view')).toBe('0 Vues page')
    expect(text(tid('delivery-page'))).not.toContain('AAAA2222')
    expect(s.seen.filter((c) => c.path.startsWith('/api/commerce/orders')).map((c) => c.path))
      .toEqual(['/api/commerce/orders?deliveryId=A'])
  })

  test('a refused load shows its text in place of the page; none gives "Livraison introuvable"', async () => {
    service(routesOf('A', { 'GET /api/deliveries/A': () => ({ status: 404, body: { error: 'Livraison supprimée' } }) }))
    await open('A')
    expect(text(tid('delivery-error'))).toBe('Livraison supprimée')
    expect($(tid('delivery-name'))).toBeNull()
    wrapper!.unmount()
    service(routesOf('A', { 'GET /api/deliveries/A': () => ({ status: 500, body: 'oops' }) }))
    await open('A')
    expect(text(tid('delivery-error'))).toBe('Livraison introuvable')
  })

  test('the public address from the slugs, else the ids; the media store loads the delivery\'s session', async () => {
    service(routesOf('A', {}, { detail: { slug: null } }))
    await open('A')
    expect($<HTMLAnchorElement>(tid('delivery-address'))!.href).toBe('https://vantel.test/atelier/A')
    expect(text(tid('delivery-address'))).toBe('vantel.test/atelier/A')
    expect(h.photos.ensureLoaded).toHaveBeenCalledWith('s1')
  })

  test('items of another session: looked up once, shown with the lookup\'s thumbnail; cells without one show the format', async () => {
    const s = service({
      ...routesOf('A', {}, { detail: { sections: [{ id: 'A-s1', name: 'Mix', photo_ids: ['a', 'x', 'y'] }] } }),
      'POST /api/photos/lookup': () => ok({ photos: [photo('x', { session_id: 's2', format: 'png' }), photo('y', { format: 'heic' })],
        urls: { x: { thumbUrl: 'https://img.test/other-x.jpg' } } }),
    })
    await open('A')
    expect(s.seen.filter((c) => c.path === '/api/photos/lookup').map((c) => c.body)).toEqual([{ ids: ['x', 'y'] }])
    const cells = $$(tid('section-cell'))
    expect(cells.map((c) => c.querySelector('img')?.getAttribute('src') ?? c.textContent!.trim()))
      .toEqual(['https://img.test/a.jpg', 'https://img.test/other-x.jpg', 'HEIC'])
  })
})

describe('publication', () => {
  test.each([
    ['destinations not arrived yet', 0, false],
    ['no destination', 0, true],
  ])('%s: publishing is refused with the message and sends nothing', async (_name, storage, loaded) => {
    const s = service(routesOf('A', {}, { detail: { is_published: false } }), { storage, loaded })
    await open('A')
    expect($(tid('draft-storage')) !== null).toBe(loaded)
    expect(text(tid('draft-text'))).toBe(loaded
      ? "Cette livraison est en brouillon : son lien n'affichera rien tant qu'aucun stockage cloud n'est configuré."
      : "Cette livraison est en brouillon — elle n'est pas encore accessible par son lien. Publiez-la pour la rendre disponible à votre client.")
    if (!loaded) await click(tid('draft-publish'))
    await tab('settings')
    await click(tid('settings-published'))
    await click(tid('settings-unpublished'))
    expect(text(tid('delivery-error-line'))).toBe(NO_STORAGE_PUBLISH)
    expect(s.writes()).toEqual([])
    await tab('share')
    expect($(tid('share-no-storage')) !== null).toBe(loaded)
  })

  test('a published delivery can always be unpublished; with a destination the banner publishes it again', async () => {
    const s = service(routesOf('A'), { storage: 0 })
    await open('A')
    expect($(tid('draft-banner'))).toBeNull()
    await click(tid('delivery-unpublish'))
    expect(s.writes().map((w) => w.body)).toEqual([{ isPublished: false }])
    expect($(tid('draft-banner'))).not.toBeNull()
    h.destinations.destinationCount.value = 1
    await flushPromises()
    await click(tid('draft-publish'))
    expect(s.writes().map((w) => w.body)).toEqual([{ isPublished: false }, { isPublished: true }])
    expect($(tid('delivery-error-line'))).toBeNull()
  })

  test('"Configurer le stockage" leaves for the settings page', async () => {
    service(routesOf('A', {}, { detail: { is_published: false } }), { storage: 0 })
    const nav = useNavigation()
    nav.openDelivery('A')
    await open('A')
    await click(tid('draft-storage'))
    expect([nav.openDeliveryId.value, nav.view.value]).toEqual([null, 'settings'])
  })
})

describe('tabs and badges', () => {
  test('seven tabs in order; the codes badge counts codes, the products badge the enabled products, none at 0', async () => {
    service(routesOf('A', {}, { codes: [code('c1', 'AAAA'), code('c2', 'BBBB')],
      products: [product('p1'), product('p2', { enabled: false }), product('p3')] }))
    await open('A')
    expect($$('[role="tab"]').map((t) => [...t.querySelectorAll('span')].map((e) => e.textContent).join(' ')))
      .toEqual(['Sections', 'Réglages', 'Codes 2', 'Produits 2', 'Commandes', 'Partage', 'Activité'])
    wrapper!.unmount()
    service(routesOf('A', {}, { products: [product('p1', { enabled: false })] }))
    await open('A')
    expect($(tid('tab-badge-codes'))).toBeNull()
    expect($(tid('tab-badge-products'))).toBeNull()
  })

  test('free mode: five tabs; switching to free on the products tab lands on the settings tab; each visit of the orders reads them', async () => {
    const s = service(routesOf('A'))
    await open('A')
    await tab('orders')
    await tab('sections')
    await tab('orders')
    expect(s.seen.filter((c) => c.path === '/api/commerce/orders?deliveryId=A')).toHaveLength(2)
    await tab('products')
    await tab('settings')
    await click(tid('settings-sales-shop'))
    await tab('products')
    await click(tid('tab-settings'))
    await click(tid('settings-sales-free'))
    expect(s.writes().map((w) => w.body)).toEqual([{ salesMode: 'shop' }, { salesMode: 'free' }])
    expect($$('[role="tab"]')).toHaveLength(5)
    expect($('[role="tab"][aria-selected="true"]')!.textContent!.trim()).toBe('Réglages')
    expect($(tid('free-default-row'))).toBeNull()
    expect(text(tid('downloads-hint'))).toBe('Les visiteurs peuvent télécharger les fichiers librement.')
  })

  test('switching to free while on the orders tab lands on the settings tab too', async () => {
    const s = service(routesOf('A'))
    await open('A')
    await tab('orders')
    await h.deliveries.updateDelivery('A', { salesMode: 'free' })
    await flushPromises()
    expect($(tid('settings-tab'))).not.toBeNull()
    expect(s.writes()).toHaveLength(1)
  })
})

describe('copy feedback', () => {
  test('two buttons 1 s apart: the second shows "Copié" until 1600 ms after its own copy, the first is idle from then on', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const copied: string[] = []
    h.copy = async (t) => {
      copied.push(t)
      return true
    }
    service(routesOf('A'))
    await open('A')
    await tab('share')
    const label = (name: string) => text(tid(name))
    await click(tid('copy-header-link'))
    expect(label('copy-header-link')).toBe('Copié')
    await vi.advanceTimersByTimeAsync(1000)
    await click(tid('copy-share-message'))
    expect([label('copy-header-link'), label('copy-share-message')]).toEqual(['Copier', 'Copié'])
    await vi.advanceTimersByTimeAsync(1599)
    expect(label('copy-share-message')).toBe('Copié')
    await vi.advanceTimersByTimeAsync(1)
    expect([label('copy-header-link'), label('copy-share-message')]).toEqual(['Copier', 'Copier le message'])
    expect(copied).toEqual(['https://vantel.test/atelier/galerie-A', 'Bonjour, voici votre livraison « Galerie A » : https://vantel.test/atelier/galerie-A'])
  })

  test('a failed copy shows nothing', async () => {
    h.copy = async () => false
    service(routesOf('A', {}, { codes: [code('c1', 'ABCD2345')] }))
    await open('A')
    await tab('codes')
    await click(tid('code-copy'))
    expect($(tid('code-copied'))).toBeNull()
    expect($(tid('delivery-error-line'))).toBeNull()
  })
})

describe('share tab', () => {
  test('code mode: the first code and the two-line message; the links carry it encoded; no code: "Générer un code" opens the dialog on the codes tab', async () => {
    service(routesOf('A', {}, { codes: [code('c1', 'FIRST234'), code('c2', 'SECOND23')] }))
    await open('A')
    await tab('share')
    expect(text(tid('share-code'))).toBe('FIRST234')
    const message = "Bonjour, voici votre livraison « Galerie A » : https://vantel.test/atelier/galerie-A\nCode d'accès : FIRST234"
    expect($<HTMLTextAreaElement>(tid('share-message'))!.value).toBe(message)
    expect($<HTMLAnchorElement>(tid('share-whatsapp'))!.getAttribute('href')).toBe(`https://wa.me/?text=${encodeURIComponent(message)}`)
    expect($<HTMLAnchorElement>(tid('share-sms'))!.getAttribute('href')).toBe(`sms:?&body=${encodeURIComponent(message)}`)
    expect($<HTMLAnchorElement>(tid('share-mail'))!.getAttribute('target')).toBeNull()
    expect($<HTMLAnchorElement>(tid('share-whatsapp'))!.getAttribute('rel')).toContain('noopener')
    wrapper!.unmount()

    service(routesOf('A'))
    await open('A')
    await tab('share')
    await click(tid('share-generate'))
    expect($('[role="tab"][aria-selected="true"]')!.textContent!.trim()).toBe('Codes')
    expect(text('.vt-modal__title')).toBe("Nouveau code d'accès")
  })
})

describe('codes tab', () => {
  test('rows: free downloads, sections (deleted ones skipped); a failed deletion shows in the line and in the confirmation', async () => {
    const s = service(routesOf('A', { 'DELETE /api/access-codes/c2': () => ({ status: 500, body: { error: 'Code verrouillé' } }) }, {
      detail: { sections: [{ id: 's1', name: 'Cérémonie', photo_ids: [] }, { id: 's2', name: 'Repas', photo_ids: [] }] },
      codes: [code('c1', 'AAAA2345', { label: 'Famille', free_downloads: 1 }), code('c2', 'BBBB2345', { free_downloads: 2, section_ids: ['gone', 's2'] })],
    }))
    await open('A')
    await tab('codes')
    const cells = ['code-copy', 'code-row-label', 'code-row-free', 'code-row-sections']
    expect($$(tid('code-row')).map((r) => cells.map((c) => r.querySelector(tid(c))!.textContent!.trim())))
      .toEqual([['AAAA2345', 'Famille', '1 gratuit', 'Toutes les sections'], ['BBBB2345', '—', '2 gratuits', 'Repas']])
    $$(tid('code-delete'))[1].click()
    await flushPromises()
    await click('[data-confirm]')
    expect(text(tid('delivery-error-line'))).toBe('Code verrouillé')
    expect(text(tid('confirm-error'))).toBe('Code verrouillé')
    expect($$(tid('code-row'))).toHaveLength(2)
    expect(s.writes().map((w) => `${w.method} ${w.path}`)).toEqual(['DELETE /api/access-codes/c2'])
  })

  test('the error belongs to its action: a retry that succeeds leaves no "Code verrouillé" behind', async () => {
    let refuse = true
    service(routesOf('A', { 'DELETE /api/access-codes/c1': () => (refuse ? { status: 409, body: { error: 'Code verrouillé' } } : ok({})) },
      { codes: [code('c1', 'AAAA2345')] }))
    await open('A')
    await tab('codes')
    await click(tid('code-delete'))
    await click('[data-confirm]')
    expect(text(tid('delivery-error-line'))).toBe('Code verrouillé')
    refuse = false
    await click('[data-confirm]')
    expect($(tid('delivery-error-line'))).toBeNull()
    expect($$(tid('code-row'))).toHaveLength(0)
  })
})

describe('settings tab', () => {
  test('one key a request, also for the current mode; the number field commits once on its change', async () => {
    const s = service(routesOf('A', { 'PUT /api/deliveries/A': (_m, body) =>
      (body as { freeDownloadsDefault?: number }).freeDownloadsDefault === -1
        ? { status: 400, body: { error: 'Nombre de téléchargements gratuits invalide' } } : ok({}) }))
    await open('A')
    await tab('settings')
    await click(tid('settings-access-code'))
    await click(tid('theme-wedding'))
    await click(tid('settings-downloads'))
    await commit(tid('settings-free-default'), '')
    await commit(tid('settings-free-default'), '2')
    await commit(tid('settings-free-default'), '-1')
    expect(s.writes().map((w) => w.body)).toEqual([
      { accessMode: 'code' }, { theme: 'wedding' }, { allowDownloads: false }, { freeDownloadsDefault: 0 }, { freeDownloadsDefault: 2 },
      { freeDownloadsDefault: -1 },
    ])
    expect(text(tid('delivery-error-line'))).toBe('Nombre de téléchargements gratuits invalide')
    await click(tid('settings-access-public'))
    expect($(tid('delivery-error-line'))).toBeNull()
  })

  test('after a refusal each control shows the record again; the error line stays', async () => {
    const s = service(routesOf('A', { 'PUT /api/deliveries/A': () => ({ status: 500, body: { error: 'Refusé' } }) },
      { detail: { allow_downloads: false, free_downloads_default: 5 } }))
    await open('A')
    await tab('settings')
    const box = $<HTMLInputElement>(tid('settings-downloads'))!
    expect(box.checked).toBe(false)
    await click(tid('settings-downloads'))
    expect(s.writes().map((w) => w.body)).toEqual([{ allowDownloads: true }])
    expect(box.checked).toBe(false)
    expect(text(tid('delivery-error-line'))).toBe('Refusé')
    for (const typed of ['9', '2.5', '-3']) {
      await commit(tid('settings-free-default'), typed)
      expect($<HTMLInputElement>(tid('settings-free-default'))!.value).toBe('5')
    }
    expect(s.writes().slice(1).map((w) => w.body)).toEqual([{ freeDownloadsDefault: 9 }, { freeDownloadsDefault: 2.5 }, { freeDownloadsDefault: -3 }])
    expect(text(tid('delivery-error-line'))).toBe('Refusé')
  })

  test('an accepted value stays on screen, and the box follows the record', async () => {
    service(routesOf('A', {}, { detail: { free_downloads_default: 5, allow_downloads: false } }))
    await open('A')
    await tab('settings')
    await commit(tid('settings-free-default'), '7')
    expect($<HTMLInputElement>(tid('settings-free-default'))!.value).toBe('7')
    await click(tid('settings-downloads'))
    expect($<HTMLInputElement>(tid('settings-downloads'))!.checked).toBe(true)
  })

  test('a freed gallery names its patron, or "un mécène anonyme"', async () => {
    service(routesOf('A', {}, { detail: { freed_at: '2025-01-05T10:00:00Z', freed_by: '' } }))
    await open('A')
    await tab('settings')
    expect(text(tid('freed-note'))).toBe('Galerie offerte par un mécène anonyme le 5 janvier 2025. Toutes les photos sont désormais téléchargeables gratuitement par tous les visiteurs.')
  })
})

describe('products tab', () => {
  test('price, free price on a product not offered, suggested and minimum: the patches sent; an invalid price sends nothing and clears the line', async () => {
    const s = service(routesOf('A', {
      'PUT /api/deliveries/A/products/p1': () => ok({}),
      'PUT /api/deliveries/A/products/p2': () => ({ status: 400, body: { error: 'Prix invalide' } }),
    }, { products: [product('p1', { enabled: false }), product('p2', { free_price: true }), product('m', { type: 'mecene' })] }))
    await open('A')
    await tab('products')
    const rows = () => $$(tid('delivery-product'))
    expect(rows()[2].querySelector(tid('product-free-price'))).toBeNull()
    const field = (row: number, name: string) => `[data-test="delivery-product"]:nth-of-type(${row + 1}) [data-test="${name}"]`
    await commit(field(0, 'product-price'), '12.5')
    await commit(field(0, 'product-price'), '')
    ;(rows()[0].querySelector(tid('product-free-price')) as HTMLElement).click()
    await flushPromises()
    await commit(field(1, 'product-suggested'), '20')
    expect(text(tid('delivery-error-line'))).toBe('Prix invalide')
    await commit(field(0, 'product-price'), '-3')
    expect($(tid('delivery-error-line'))).toBeNull()
    await commit(field(1, 'product-minimum'), 'abc')
    expect(s.writes().map((w) => [w.path.split('/').pop(), w.body])).toEqual([
      ['p1', { priceCentsOverride: 1250 }], ['p1', { priceCentsOverride: null }], ['p1', { freePrice: true, enabled: true }],
      ['p2', { suggestedPriceCents: 2000 }], ['p2', { minPriceCents: null }],
    ])
  })
})

describe('orders tab', () => {
  test('opening A then B before A\'s lines arrive: A\'s answer is dropped, B shows a spinner until its own', async () => {
    const a = deferred()
    const b = deferred()
    service(routesOf('A', {
      'GET /api/commerce/orders?deliveryId=A': () => ok([
        { id: 'oa', code: 'AAAA2345', created_at: '2025-06-20', item_count: 1, status: 'paid', amount_cents: 1250, currency: 'EUR' },
        { id: 'ob', code: null, email: null, created_at: '2025-06-21', item_count: 2, status: 'weird', amount_cents: '1200', currency: 'EUR' },
      ]),
      'GET /api/commerce/orders/oa': () => a.promise,
      'GET /api/commerce/orders/ob': () => b.promise,
    }))
    await open('A')
    await tab('orders')
    expect($$(tid('order-row')).map((r) => [...r.querySelectorAll('span')].map((e) => e.textContent!.replace(/[\u00a0\u202f]/g, ' ').trim())))
      .toEqual([['AAAA2345', '20 juin 2025', '1 article', 'Payée', '12,50 €'], ['—', '21 juin 2025', '2 articles', 'weird', '12 €']])
    await click(`${tid('order')}:nth-of-type(1) ${tid('order-row')}`)
    await click(`${tid('order')}:nth-of-type(2) ${tid('order-row')}`)
    a.resolve(ok({ items: [{ id: 'l1', product_label: 'Ligne A', item_type: 'digital_unit', quantity: 1, line_total_cents: 1250 }] }))
    await flushPromises()
    expect($$(tid('order-lines'))).toHaveLength(1)
    expect($(tid('order-loading'))).not.toBeNull()
    expect($(tid('order-line'))).toBeNull()
    b.resolve(ok({ items: [{ id: 'l2', product_label: '', item_type: 'digital_pack', photo_filename: '', quantity: 2, free_quota_applied: true,
      line_total_cents: 0 }] }))
    await flushPromises()
    expect($$(tid('order-line')).map((l) => [...l.querySelectorAll('td')].map((t) => t.textContent!.replace(/[\u00a0\u202f]/g, ' ').trim())))
      .toEqual([['Pack', '—', '×2', 'Gratuit', '0 €']])
    await click(`${tid('order')}:nth-of-type(2) ${tid('order-row')}`)
    expect($(tid('order-lines'))).toBeNull()
  })
})

describe('activity tab', () => {
  const codes = [code('cx', 'XXXX2345', { label: 'Famille' }), code('cy', 'YYYY2345')]
  const views = (n: number, type = 'page_view') => Array.from({ length: n }, () => ({ event_type: type, photo_id: type === 'page_view' ? null : 'a' }))

  test('the latest request wins: X asked, then Y; X\'s late answer never stands under Y', async () => {
    const lateX = deferred()
    service(routesOf('A', {
      'GET /api/activity-log/delivery/A?codeId=cx': () => lateX.promise,
      'GET /api/activity-log/delivery/A?codeId=cy': () => ok(views(2)),
    }, { codes, activity: views(9) }))
    await open('A')
    await tab('activity')
    expect(tile('page_view')).toBe('9 Vues page')
    expect($$(`${tid('activity-filter')} option`).map((o) => o.textContent)).toEqual(['Toute la livraison', 'XXXX2345 — Famille', 'YYYY2345'])
    const filter = $<HTMLSelectElement>(tid('activity-filter'))!
    filter.value = 'cx'
    filter.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(tile('page_view')).toBe('0 Vues page')
    filter.value = 'cy'
    filter.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(tile('page_view')).toBe('2 Vues page')
    lateX.resolve(ok(views(5)))
    await flushPromises()
    expect(tile('page_view')).toBe('2 Vues page')
  })

  test('after a reload (a section added), the chosen code is asked after the reload\'s own request; the whole delivery\'s counts never show under it', async () => {
    let second: ReturnType<typeof deferred> | null = null
    let asked = 0
    const s = service(routesOf('A', {
      'GET /api/activity-log/delivery/A?codeId=cy': () => (++asked === 1 ? ok(views(2)) : (second = deferred()).promise),
      'POST /api/sections': () => ok({ id: 'new' }),
    }, { codes, activity: [...views(9), ...views(3, 'image_view')] }))
    await open('A')
    await tab('activity')
    const filter = $<HTMLSelectElement>(tid('activity-filter'))!
    filter.value = 'cy'
    filter.dispatchEvent(new Event('change'))
    await flushPromises()
    await tab('sections')
    await click(tid('section-new'))
    const name = $<HTMLInputElement>(tid('section-name'))!
    name.value = 'Repas'
    name.dispatchEvent(new Event('input'))
    await flushPromises()
    await click('[data-confirm]')
    await tab('activity')
    expect($<HTMLSelectElement>(tid('activity-filter'))!.value).toBe('cy')
    expect(tile('page_view')).toBe('0 Vues page')
    const activityCalls = s.seen.filter((c) => c.path.startsWith('/api/activity-log')).map((c) => c.path)
    expect(activityCalls.slice(-2)).toEqual(['/api/activity-log/delivery/A', '/api/activity-log/delivery/A?codeId=cy'])
    second!.resolve(ok(views(4)))
    await flushPromises()
    expect(tile('page_view')).toBe('4 Vues page')
  })

  test('counters by kind and the ranking with the media store\'s thumbnails ("?" for an item it does not hold)', async () => {
    const log = [{ event_type: 'image_view', photo_id: 'b' }, { event_type: 'download', photo_id: 'zz' }, { event_type: 'image_view', photo_id: 'zz' },
      { event_type: 'purchase', photo_id: 'a' }]
    service(routesOf('A', {}, { activity: log }), { items: [photo('a'), photo('b', { media_type: 'video' })] })
    await open('A')
    await tab('activity')
    expect(tile('image_view')).toBe('2 Vues média')
    expect(text(tid('ranking-label'))).toBe('Les plus regardés / téléchargés')
    expect($$(tid('ranked')).map((r) => [r.dataset.pid, r.querySelector('img')?.getAttribute('src') ?? r.textContent!.replace(/\d/g, '').trim(),
      r.querySelector(tid('ranked-score'))!.textContent])).toEqual([['zz', '?', '2'], ['b', 'https://img.test/b.jpg', '1']])
    expect($(tid('activity-filter'))).toBeNull()
  })
})

describe('sections tab', () => {
  test('sorting all sections: section after section, each order written before it is sent, unchanged ones too; the first failure stops the rest', async () => {
    const firstPut = deferred()
    const s = service({
      ...routesOf('A', {
        'PUT /api/sections/s1/photos/order': () => firstPut.promise,
        'PUT /api/sections/s2/photos/order': () => ({ status: 500, body: { error: 'Ordre refusé' } }),
      }, { detail: { sections: [
        { id: 's1', name: 'Un', photo_ids: ['c', 'x', 'a', 'b'] }, { id: 's2', name: 'Deux', photo_ids: ['a', 'b'] }, { id: 's3', name: 'Trois', photo_ids: ['b', 'a'] },
      ] } }),
    }, { items: [photo('a', { original_filename: 'IMG_2.jpg' }), photo('b', { original_filename: 'IMG_10.jpg' }), photo('c', { original_filename: 'DSC.jpg' })] })
    await open('A')
    await click(tid('quick-actions'))
    await click(tid('open-sort'))
    expect(text('.vt-modal__title')).toBe('Trier les photos')
    await click(tid('sort-name-asc'))
    await click(tid('scope-all'))
    await click(tid('sort-apply'))
    expect($$(tid('section-cell')).map((c) => c.dataset.pid)).toEqual(['c', 'a', 'b', 'x'])
    firstPut.resolve(ok({}))
    await flushPromises()
    const puts = s.writes().filter((w) => w.method === 'PUT')
    expect(puts.map((w) => [w.path, w.body])).toEqual([
      ['/api/sections/s1/photos/order', { photoIds: ['c', 'a', 'b', 'x'] }],
      ['/api/sections/s2/photos/order', { photoIds: ['a', 'b'] }],
    ])
    expect(text(tid('delivery-error-line'))).toBe('Ordre refusé')
    expect(text(tid('sort-error'))).toBe('Ordre refusé')
  })

  test('one item: no quick actions; one section: no delete; the remove button takes the item out at once', async () => {
    const s = service(routesOf('A', { 'DELETE /api/sections/A-s1/photos/a': () => ok({}) }, {
      detail: { sections: [{ id: 'A-s1', name: 'Un', photo_ids: ['a'] }] },
    }))
    await open('A')
    expect($(tid('quick-actions'))).toBeNull()
    expect($(tid('section-delete'))).toBeNull()
    await click(tid('cell-remove'))
    expect(s.writes().map((w) => `${w.method} ${w.path}`)).toEqual(['DELETE /api/sections/A-s1/photos/a'])
  })

  test('a section name of spaces cannot be saved; a refused creation shows in the line and in the dialog, which stays', async () => {
    const s = service(routesOf('A', { 'POST /api/sections': () => ({ status: 400, body: { error: 'Nom refusé' } }) }))
    await open('A')
    await click(tid('section-new'))
    const name = $<HTMLInputElement>(tid('section-name'))!
    name.value = '   '
    name.dispatchEvent(new Event('input'))
    await flushPromises()
    expect($<HTMLButtonElement>('[data-confirm]')!.disabled).toBe(true)
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(s.writes()).toEqual([])
    name.value = ' Repas '
    name.dispatchEvent(new Event('input'))
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect(s.writes().map((w) => w.body)).toEqual([{ deliveryId: 'A', name: 'Repas', sortOrder: 1 }])
    expect(text(tid('delivery-error-line'))).toBe('Nom refusé')
    expect(text(tid('section-dialog-error'))).toBe('Nom refusé')
    expect($<HTMLInputElement>(tid('section-name'))!.value).toBe(' Repas ')
  })

  test('deleting the chosen section shows the first one of the reloaded delivery', async () => {
    let removed = false
    service(routesOf('A', {
      'GET /api/deliveries/A': () => ok(detail('A', { sections: removed ? [{ id: 's1', name: 'Un', photo_ids: [] }]
        : [{ id: 's1', name: 'Un', photo_ids: [] }, { id: 's2', name: 'Deux', photo_ids: ['a'] }] })),
      'DELETE /api/sections/s2': () => {
        removed = true
        return ok({})
      },
    }))
    await open('A')
    $$(tid('section-pill'))[1].click()
    await flushPromises()
    expect(text(tid('section-title'))).toBe('Deux')
    await click(tid('section-delete'))
    expect(text(tid('section-delete-text'))).toBe('La section « Deux » et son organisation seront supprimées. Les photos restent dans la séance — seul leur regroupement dans cette livraison est retiré.')
    await click('[data-confirm]')
    expect(text(tid('section-title'))).toBe('Un')
    expect($(tid('section-empty'))).not.toBeNull()
  })
})

describe('deleting the delivery', () => {
  test('the kinds word by media; a refusal stays in the confirmation and the line; success closes the page', async () => {
    let refuse = true
    const s = service(routesOf('A', { 'DELETE /api/deliveries/A': () => (refuse ? { status: 409, body: { error: 'Livraison verrouillée' } } : ok({})) }),
      { items: [photo('a'), photo('v', { media_type: 'video' })] })
    const nav = useNavigation()
    nav.openDelivery('A')
    await open('A')
    await click(tid('delivery-delete'))
    expect(text(tid('delete-text'))).toBe("La livraison « Galerie A », ses sections et ses codes d'accès seront supprimés. Vos photos et vidéos ne sont pas touchées — elles restent dans la séance.")
    await click('[data-confirm]')
    expect(text(tid('confirm-error'))).toBe('Livraison verrouillée')
    expect(text(tid('delivery-error-line'))).toBe('Livraison verrouillée')
    refuse = false
    await click('[data-confirm]')
    expect(nav.openDeliveryId.value).toBeNull()
    expect(s.writes().map((w) => w.method)).toEqual(['DELETE', 'DELETE'])
  })
})
