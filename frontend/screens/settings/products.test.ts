import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { scriptedApi, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import type { Product } from '../../shell/records'
import { createConnectStore } from './useConnect'
import { createProductsStore, defaultProductLabel, normalizeProduct, type ProductsStore } from './useProducts'

const h = vi.hoisted(() => ({ products: null as unknown as ProductsStore }))
vi.mock('./useProducts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./useProducts')>()),
  useProducts: () => h.products,
}))
const { default: ProductFormModal } = await import('./ProductFormModal.vue')

function products(routes: Record<string, Route> = {}) {
  const s = scriptedApi({ 'GET /api/products': () => ({ status: 200, body: [] }), ...routes })
  h.products = createProductsStore({ api: s.api, token: () => 'tok' })
  return s
}

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)!
async function type(sel: string, value: string) {
  const el = $<HTMLInputElement>(sel)
  el.value = value
  el.dispatchEvent(new Event('input'))
  await flushPromises()
}

const hd: Product = {
  id: 'hd', type: 'digital_unit', label: 'Fichier Haute Définition', currency: 'EUR', default_price_cents: 1250, pack_size: null,
  default_on: true, is_hd_unit: true, active: true, sort_order: 0,
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('products store', () => {
  test('normalisation: numbers, null pack size, flags counted as set; other fields as received', () => {
    expect(normalizeProduct({ id: 'p', default_price_cents: '1999', pack_size: undefined, default_on: 1, is_hd_unit: 0, active: 'yes', currency: null }))
      .toEqual({ id: 'p', default_price_cents: 1999, pack_size: null, default_on: true, is_hd_unit: false, active: true, sort_order: 0, currency: null })
    expect(normalizeProduct({ id: 'p', default_price_cents: 'x', pack_size: '10', sort_order: '2' })).toMatchObject({ default_price_cents: 0, pack_size: 10, sort_order: 2 })
  })

  test('labels used when none is typed', () => {
    expect(['digital_unit', 'digital_pack', 'digital_full', 'print', 'mecene'].map((t) => defaultProductLabel(t, 10)))
      .toEqual(["Photo à l'unité", 'Pack de 10 photos', 'Galerie complète', 'Tirage', 'Offrir la galerie'])
    expect(defaultProductLabel('digital_pack', null)).toBe('Pack de 0 photos')
  })

  test('create and update fetch the list again; delete only drops it locally; refusals raise their texts', async () => {
    let list = [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }]
    const s = products({
      'GET /api/products': () => ({ status: 200, body: list }),
      'POST /api/products': () => ({ status: 201, body: {} }),
      'PUT /api/products/a%2Fb': () => ({ status: 400, body: { error: 'Prix invalide' } }),
      'DELETE /api/products/b': () => ({ status: 200, body: {} }),
      'DELETE /api/products/hd': () => ({ status: 409, body: {} }),
    })
    const store = h.products
    await store.createProduct({ type: 'print', label: 'A', defaultPriceCents: 0, packSize: null, defaultOn: false })
    expect(store.products.value.map((p) => p.id)).toEqual(['a', 'b'])
    await expect(store.updateProduct('a/b', { label: 'x' })).rejects.toThrow('Prix invalide')
    list = []
    await store.removeProduct('b')
    expect(store.products.value.map((p) => p.id)).toEqual(['a'])
    await expect(store.removeProduct('hd')).rejects.toThrow('Suppression impossible')
    expect(s.seen.map((c) => `${c.method} ${c.path}`)).toEqual([
      'POST /api/products', 'GET /api/products', 'PUT /api/products/a%2Fb', 'DELETE /api/products/b', 'DELETE /api/products/hd',
    ])
    const refusedCreate = products({ 'POST /api/products': () => ({ status: 500 }) })
    await expect(h.products.createProduct({ type: 'print', label: 'A', defaultPriceCents: 0, packSize: null, defaultOn: false }))
      .rejects.toThrow('Produit impossible à créer')
    expect(refusedCreate.seen).toHaveLength(1)
  })
})

describe('payment collection store', () => {
  function connect(routes: Record<string, Route>, desktop: boolean) {
    const s = scriptedApi(routes)
    const host = createFakeHost({ isDesktop: desktop, services: { 'opener.open': () => undefined } })
    const openTab = vi.fn()
    return { store: createConnectStore({ api: s.api, host, token: () => 'tok', openTab }), host, openTab }
  }

  test('a refused status keeps the last one and says "Statut indisponible"; the next success clears it', async () => {
    let refuse = false
    const { store } = connect({
      'GET /api/connect/status': () => (refuse ? { status: 503 } : { status: 200, body: { configured: true, connected: true, chargesEnabled: false, livemode: false } }),
    }, true)
    await store.fetchStatus()
    expect(store.status.value?.connected).toBe(true)
    refuse = true
    await store.fetchStatus()
    expect([store.status.value?.connected, store.error.value, store.loading.value]).toEqual([true, 'Statut indisponible', false])
    refuse = false
    await store.fetchStatus()
    expect(store.error.value).toBe('')
    store.reset()
    expect([store.status.value, store.error.value]).toEqual([null, ''])
  })

  test.each([true, false])('onboarding opens the provider\'s page (desktop window: %s)', async (desktop) => {
    const { store, host, openTab } = connect({ 'POST /api/connect/onboard': () => ({ status: 200, body: { url: 'https://pay.test/onboard/1' } }) }, desktop)
    await store.startOnboarding()
    if (desktop) {
      expect(host.calls).toEqual([{ kind: 'service', name: 'opener.open', args: { url: 'https://pay.test/onboard/1' } }])
      expect(openTab).not.toHaveBeenCalled()
    } else {
      expect(openTab).toHaveBeenCalledWith('https://pay.test/onboard/1')
      expect(host.calls).toEqual([])
    }
  })

  test('a refused onboarding raises its text, else the fallback, and opens nothing; only web addresses are opened', async () => {
    for (const [answer, text] of [
      [{ status: 409, body: { error: 'Non disponible' } }, 'Non disponible'],
      [{ status: 500 }, 'Impossible de démarrer la configuration de l’encaissement'],
      [{ status: 200, body: { url: 'javascript:alert(1)' } }, 'Impossible de démarrer la configuration de l’encaissement'],
    ] as const) {
      const { store, host, openTab } = connect({ 'POST /api/connect/onboard': () => answer }, false)
      await expect(store.startOnboarding()).rejects.toThrow(text)
      expect(openTab).not.toHaveBeenCalled()
      expect(host.calls).toEqual([])
      expect(store.error.value).toBe('')
    }
  })
})

describe('ProductFormModal', () => {
  beforeEach(() => void products({ 'POST /api/products': () => ({ status: 201, body: {} }), 'PUT /api/products/hd': () => ({ status: 200, body: {} }) }))

  test('19.99 and 19,99 are sent as 1999 cents; an empty label takes the type\'s', async () => {
    for (const typed of ['19.99', '19,99']) {
      const s = products({ 'POST /api/products': () => ({ status: 201, body: {} }) })
      const w = mount(ProductFormModal, { attachTo: document.body })
      await type('[data-test="product-price"]', typed)
      $<HTMLButtonElement>('[data-test="product-save"]').click()
      await flushPromises()
      expect(s.seen[0].body).toEqual({ type: 'digital_unit', label: "Photo à l'unité", defaultPriceCents: 1999, packSize: null, defaultOn: false })
      expect(w.emitted('saved')).toHaveLength(1)
      w.unmount()
    }
  })

  test('a pack: size, per-photo hint from the cents, label from the size', async () => {
    const s = products({ 'POST /api/products': () => ({ status: 201, body: {} }) })
    mount(ProductFormModal, { attachTo: document.body })
    $<HTMLButtonElement>('[data-test="product-type-digital_pack"]').click()
    await flushPromises()
    await type('[data-test="product-pack"]', '10')
    await type('[data-test="product-price"]', '25')
    expect($('[data-test="product-hint"]').textContent).toBe('Soit 2.50 € la photo.')
    await type('[data-test="product-pack"]', '2')
    await type('[data-test="product-price"]', '1,15')
    expect($('[data-test="product-hint"]').textContent).toBe('Soit 0.58 € la photo.')
    await type('[data-test="product-pack"]', '10')
    $<HTMLButtonElement>('[data-test="product-save"]').click()
    await flushPromises()
    expect(s.seen[0].body).toEqual({ type: 'digital_pack', label: 'Pack de 10 photos', defaultPriceCents: 115, packSize: 10, defaultOn: false })
  })

  test.each([
    ['', 'Indiquez un prix (0 pour un produit gratuit).'],
    ['-1', 'Le prix ne peut pas être négatif.'],
    ['abc', 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.'],
    ['1.2.3', 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.'],
  ])('a price of %j keeps the save button disabled and says why under the field', async (typed, why) => {
    mount(ProductFormModal, { attachTo: document.body })
    await type('[data-test="product-price"]', typed)
    expect($<HTMLButtonElement>('[data-test="product-save"]').disabled).toBe(true)
    expect($('[data-test="product-price-why"]').textContent).toBe(why)
    expect($('[data-test="product-price"]').getAttribute('aria-invalid')).toBe('true')
    await type('[data-test="product-price"]', '0')
    expect($<HTMLButtonElement>('[data-test="product-save"]').disabled).toBe(false)
    expect(document.querySelector('[data-test="product-price-why"]')).toBeNull()
  })

  test.each([['1 250,00', 125000], ['12,5 €', 1250], ['1\u00a0250 €', 125000]])('%j typed is sent as %i cents', async (typed, cents) => {
    const s = products({ 'POST /api/products': () => ({ status: 201, body: {} }) })
    mount(ProductFormModal, { attachTo: document.body })
    await type('[data-test="product-price"]', typed)
    $<HTMLButtonElement>('[data-test="product-save"]').click()
    await flushPromises()
    expect((s.seen[0].body as { defaultPriceCents: number }).defaultPriceCents).toBe(cents)
  })

  test('a pack without a size says why the button is off', async () => {
    mount(ProductFormModal, { attachTo: document.body })
    $<HTMLButtonElement>('[data-test="product-type-digital_pack"]').click()
    await flushPromises()
    await type('[data-test="product-pack"]', '')
    expect($<HTMLButtonElement>('[data-test="product-save"]').disabled).toBe(true)
    expect($('[data-test="product-pack-why"]').textContent).toBe('Indiquez un nombre de photos (au moins 1).')
    await type('[data-test="product-pack"]', '3')
    expect(document.querySelector('[data-test="product-pack-why"]')).toBeNull()
  })

  test('the high-definition product: no type, pack size or check box; only label and price are sent', async () => {
    const s = products({ 'PUT /api/products/hd': () => ({ status: 200, body: {} }) })
    mount(ProductFormModal, { props: { product: { ...hd, type: 'digital_pack', pack_size: 3 } }, attachTo: document.body })
    expect(document.querySelector('.vt-modal__title')!.textContent).toBe('Modifier le produit')
    expect([$('[data-test="product-type-print"]'), $('[data-test="product-pack"]'), $('[data-test="product-default-on"]')]).toEqual([null, null, null])
    expect($<HTMLInputElement>('[data-test="product-price"]').value).toBe('12,50')
    $<HTMLButtonElement>('[data-test="product-save"]').click()
    await flushPromises()
    expect(s.seen[0]).toEqual({ method: 'PUT', path: '/api/products/hd', body: { label: 'Fichier Haute Définition', defaultPriceCents: 1250 } })
  })

  test('a refused save shows the service\'s text and keeps the dialog open', async () => {
    products({ 'POST /api/products': () => ({ status: 400, body: { error: 'Prix invalide' } }) })
    const w = mount(ProductFormModal, { attachTo: document.body })
    $<HTMLButtonElement>('[data-test="product-save"]').click()
    await flushPromises()
    expect($('[data-test="product-error"]').textContent).toBe('Prix invalide')
    expect(w.emitted('saved')).toBeUndefined()
  })
})
