import { describe, expect, test, vi } from 'vitest'
import { deferred, scriptedApi, type Route } from '../../cloud/testApi'
import { createDeliveriesStore, normalizeCode, normalizeDelivery, normalizeDeliveryProduct, normalizeDetail } from './useDeliveries'

const ok = (body: unknown = {}) => ({ status: 200, body })

function make(routes: Record<string, Route>) {
  const s = scriptedApi(routes)
  const store = createDeliveriesStore({ api: s.api, token: () => 'tok' })
  const calls = () => s.seen.map((c) => `${c.method} ${c.path}`)
  return { store, seen: s.seen, calls }
}

const detail = (id: string, extra: Record<string, unknown> = {}) => ({
  id, name: `Livraison ${id}`, session_id: 's1', theme: 'modern', access_mode: 'code', is_published: false, sections: [], ...extra,
})

describe('normalisation', () => {
  test.each([
    ['shop', 'shop'], [null, 'shop'], ['abc', 'shop'], [undefined, 'shop'], ['free', 'free'], ['FREE', 'shop'],
  ])('sales_mode %j gives %s', (v, want) => {
    expect(normalizeDelivery({ id: 'd', sales_mode: v }).sales_mode).toBe(want)
  })

  test('numbers, flags and dates of a list answer', () => {
    const d = normalizeDelivery({ id: 7, session_id: 3, free_downloads_default: '3', is_published: 1, allow_downloads: 'yes', photo_count: '12', theme: 'x' })
    expect(d).toMatchObject({ id: '7', session_id: '3', free_downloads_default: 3, is_published: true, allow_downloads: true, photo_count: 12,
      code_count: 0, section_count: 0, video_count: 0, freed_at: null, freed_by: null, theme: 'x' })
    for (const v of [null, 'x', undefined]) expect(normalizeDelivery({ id: 'd', free_downloads_default: v }).free_downloads_default).toBe(0)
    expect(normalizeDelivery({ id: 'd', is_published: 0, allow_downloads: '' })).toMatchObject({ is_published: false, allow_downloads: false })
  })

  test('a detail without sections, and a section without ids, give empty lists; other fields as received', () => {
    expect(normalizeDetail({ id: 'd' }).sections).toEqual([])
    expect(normalizeDetail({ id: 'd', sections: null }).sections).toEqual([])
    const d = normalizeDetail({ id: 'd', sections: [{ id: 's', name: 'A', photo_ids: null }], code_count: '2', freed_by: undefined })
    expect(d.sections).toEqual([{ id: 's', name: 'A', photo_ids: [] }])
    expect(d.code_count).toBe('2')
    expect('freed_by' in d && d.freed_by).toBe(undefined)
  })

  test('codes and delivery products', () => {
    expect(normalizeCode({ id: 'c', free_downloads: '2', section_ids: null })).toMatchObject({ free_downloads: 2, section_ids: [] })
    expect(normalizeCode({ id: 'c', free_downloads: 'x' }).section_ids).toEqual([])
    const p = normalizeDeliveryProduct({
      id: 'p', default_price_cents: '1250', effective_price_cents: null, pack_size: '10', price_cents_override: null,
      min_price_cents: undefined, suggested_price_cents: '500', enabled: 1, free_price: 0, active: 'yes',
    })
    expect(p).toMatchObject({ default_price_cents: 1250, effective_price_cents: 0, sort_order: 0, pack_size: 10, price_cents_override: null,
      min_price_cents: null, suggested_price_cents: 500, enabled: true, free_price: false, active: true, is_hd_unit: false, default_on: false })
  })
})

describe('writes: the calls and the state', () => {
  test('ids are placed as one encoded path segment; codes go in the query encoded', async () => {
    const { store, calls } = make({})
    await store.fetchForSession('a/b')
    await store.fetchActivity('a/b', 'c?d')
    await store.fetchActivity('x', '')
    await expect(store.removeDelivery('a/b')).rejects.toThrow('Introuvable')
    expect(calls()).toEqual([
      'GET /api/deliveries/session/a%2Fb', 'GET /api/activity-log/delivery/a%2Fb?codeId=c%3Fd', 'GET /api/activity-log/delivery/x',
      'DELETE /api/deliveries/a%2Fb',
    ])
  })

  test('create fetches the session\'s list again and answers the id; the all list waits for its own fetch', async () => {
    const { store, seen } = make({
      'POST /api/deliveries': () => ok({ id: 'new' }),
      'GET /api/deliveries/session/s1': () => ok([{ id: 'new', name: 'G', session_id: 's1' }]),
    })
    const id = await store.createDelivery({ sessionId: 's1', name: 'G', theme: 'modern', accessMode: 'code' })
    expect(id).toBe('new')
    expect(seen[0].body).toEqual({ sessionId: 's1', name: 'G', theme: 'modern', accessMode: 'code' })
    expect(store.sessionDeliveries.value.map((d) => d.id)).toEqual(['new'])
    expect(store.sessionDeliveriesFor.value).toBe('s1')
    expect(store.allDeliveries.value).toEqual([])
  })

  test.each([
    ['Création impossible', 'POST /api/deliveries', () => ({ status: 500, body: {} }), (s: ReturnType<typeof make>['store']) => s.createDelivery({ sessionId: 's', name: 'n', theme: 'modern', accessMode: 'code' })],
    ['Section impossible à créer', 'POST /api/sections', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.addSection('d', 'A')],
    ['Renommage impossible', 'PUT /api/sections/x', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.renameSection('x', 'A')],
    ['Ajout impossible', 'POST /api/sections/x/photos', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.addPhotosToSection('x', ['p'])],
    ['Retrait impossible', 'DELETE /api/sections/x/photos/p', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.removePhotoFromSection('x', 'p')],
    ['Code impossible à créer', 'POST /api/access-codes', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.createCode('d')],
    ['Modification impossible', 'PUT /api/deliveries/d/products/p', () => ({ status: 400 }), (s: ReturnType<typeof make>['store']) => s.setDeliveryProduct('d', 'p', { enabled: true })],
  ])('a refusal raises the fallback %s, or the service\'s text', async (fallback, key, route, run) => {
    const { store } = make({ [key]: route })
    await expect(run(store)).rejects.toThrow(fallback)
    const told = make({ [key]: () => ({ status: 409, body: { error: 'Refusé par le service' } }) })
    await expect(run(told.store)).rejects.toThrow('Refusé par le service')
  })

  test('section writes reload the whole open delivery; an empty add makes no call', async () => {
    const { store, calls, seen } = make({
      'GET /api/deliveries/d': () => ok(detail('d', { sections: [{ id: 'x', name: 'A', photo_ids: ['p1'] }] })),
      'POST /api/sections': () => ok({ id: 'y' }),
      'POST /api/sections/x/photos': () => ok({}),
    })
    await store.addSection('d', 'Sans ouverture')
    expect(seen[0].body).toEqual({ deliveryId: 'd', name: 'Sans ouverture', sortOrder: 0 })
    await store.loadDetail('d')
    seen.length = 0
    await store.addSection('d', 'B')
    expect(seen[0].body).toEqual({ deliveryId: 'd', name: 'B', sortOrder: 1 })
    expect(calls()).toEqual(['POST /api/sections', 'GET /api/deliveries/d', 'GET /api/access-codes/delivery/d',
      'GET /api/activity-log/delivery/d', 'GET /api/deliveries/d/products'])
    seen.length = 0
    await store.addPhotosToSection('x', [])
    expect(calls()).toEqual([])
    await store.addPhotosToSection('x', ['p2', 'p3'])
    expect(seen[0].body).toEqual({ photoIds: ['p2', 'p3'] })
    expect(calls()[1]).toBe('GET /api/deliveries/d')
  })

  test('codes: created with the defaults, then fetched for that delivery; updated then fetched for the open one; removed locally', async () => {
    const { store, seen, calls } = make({
      'POST /api/access-codes': () => ok({ id: 'c1', code: 'ABCDEFGH' }),
      'GET /api/access-codes/delivery/d': () => ok([{ id: 'c1', code: 'ABCDEFGH', free_downloads: '3' }, { id: 'c2', code: 'JKLMNPQR' }]),
      'GET /api/deliveries/d': () => ok(detail('d')),
      'PUT /api/access-codes/c1': () => ok({}),
      'DELETE /api/access-codes/c2': () => ok({}),
    })
    expect(await store.createCode('d')).toBe('ABCDEFGH')
    expect(seen[0].body).toEqual({ deliveryId: 'd', label: null, freeDownloads: 0, sectionIds: [] })
    expect(store.codes.value.map((c) => [c.id, c.free_downloads, c.section_ids])).toEqual([['c1', 3, []], ['c2', 0, []]])
    expect(store.codesFor.value).toBe('d')
    await store.updateCode('c1', { label: 'x', freeDownloads: 1, sectionIds: [] })
    expect(calls().at(-1)).toBe('PUT /api/access-codes/c1')
    await store.loadDetail('d')
    seen.length = 0
    await store.updateCode('c1', { label: 'x', freeDownloads: 1, sectionIds: ['s'] })
    expect(calls()).toEqual(['PUT /api/access-codes/c1', 'GET /api/access-codes/delivery/d'])
    seen.length = 0
    await store.removeCode('c2')
    expect(calls()).toEqual(['DELETE /api/access-codes/c2'])
    expect(store.codes.value.map((c) => c.id)).toEqual(['c1'])
  })

  test('remove drops the delivery from both lists and closes it when open', async () => {
    const { store } = make({
      'GET /api/deliveries': () => ok([{ id: 'a' }, { id: 'b' }]),
      'GET /api/deliveries/session/s1': () => ok([{ id: 'a' }]),
      'GET /api/deliveries/a': () => ok(detail('a')),
      'DELETE /api/deliveries/a': () => ok({}),
    })
    await Promise.all([store.fetchAll(), store.fetchForSession('s1'), store.loadDetail('a')])
    await store.removeDelivery('a')
    expect(store.allDeliveries.value.map((d) => d.id)).toEqual(['b'])
    expect(store.sessionDeliveries.value).toEqual([])
    expect(store.open.value).toBeNull()
  })

  test('a refused reorder reloads the open delivery first, then raises; a success sends the whole order and nothing more', async () => {
    let refuse = false
    const { store, calls, seen } = make({
      'GET /api/deliveries/d': () => ok(detail('d', { sections: [{ id: 'x', name: 'A', photo_ids: ['p1', 'p2'] }] })),
      'PUT /api/sections/x/photos/order': () => (refuse ? { status: 400, body: { error: 'Ordre refusé' } } : ok({})),
    })
    await store.loadDetail('d')
    store.open.value = { ...store.open.value!, sections: [{ id: 'x', name: 'A', photo_ids: ['p2', 'p1'] }] }
    seen.length = 0
    await store.reorderSectionPhotos('x', ['p2', 'p1'])
    expect(calls()).toEqual(['PUT /api/sections/x/photos/order'])
    expect(seen[0].body).toEqual({ photoIds: ['p2', 'p1'] })
    expect(store.open.value!.sections[0].photo_ids).toEqual(['p2', 'p1'])
    refuse = true
    seen.length = 0
    const run = store.reorderSectionPhotos('x', ['p2', 'p1'])
    await expect(run).rejects.toThrow('Ordre refusé')
    expect(calls()[1]).toBe('GET /api/deliveries/d')
    expect(store.open.value!.sections[0].photo_ids).toEqual(['p1', 'p2'])
    const plain = make({ 'PUT /api/sections/x/photos/order': () => ({ status: 500 }) })
    await expect(plain.store.reorderSectionPhotos('x', [])).rejects.toThrow('Réordonnancement impossible')
  })

  test('a delivery product change fetches that delivery\'s products again', async () => {
    const { store, calls, seen } = make({
      'PUT /api/deliveries/d/products/p': () => ok({}),
      'GET /api/deliveries/d/products': () => ok([{ id: 'p', enabled: true, effective_price_cents: 900 }]),
    })
    await store.setDeliveryProduct('d', 'p', { priceCentsOverride: 900 })
    expect(seen[0].body).toEqual({ priceCentsOverride: 900 })
    expect(calls()).toEqual(['PUT /api/deliveries/d/products/p', 'GET /api/deliveries/d/products'])
    expect(store.deliveryProducts.value[0]).toMatchObject({ id: 'p', enabled: true, effective_price_cents: 900 })
    expect(store.deliveryProductsFor.value).toBe('d')
  })
})

describe('patch of the open delivery', () => {
  async function opened() {
    const m = make({
      'GET /api/deliveries/d': () => ok(detail('d', { is_published: true, free_downloads_default: 4, allow_downloads: true, sales_mode: 'shop' })),
      'PUT /api/deliveries/d': () => ok({}),
      'PUT /api/deliveries/other': () => ok({}),
      'GET /api/deliveries/session/s1': () => ok([{ id: 'd', name: 'Relue' }]),
    })
    await m.store.loadDetail('d')
    return m
  }

  test('false and 0 are applied, null keeps the field, another delivery patches nothing', async () => {
    const { store } = await opened()
    await store.updateDelivery('d', { isPublished: false, freeDownloadsDefault: 0, allowDownloads: false })
    expect(store.open.value).toMatchObject({ is_published: false, free_downloads_default: 0, allow_downloads: false })
    await store.updateDelivery('d', { name: null as unknown as string, salesMode: 'free', theme: 'sport', accessMode: 'public' })
    expect(store.open.value).toMatchObject({ name: 'Livraison d', sales_mode: 'free', theme: 'sport', access_mode: 'public' })
    const before = store.open.value
    await store.updateDelivery('other', { name: 'X' })
    expect(store.open.value).toBe(before)
  })

  test('the session list is fetched again when it lists the delivery, for the session it was fetched for; all deliveries untouched', async () => {
    const { store, calls, seen } = await opened()
    await store.updateDelivery('d', { name: 'Sans liste' })
    expect(calls().at(-1)).toBe('PUT /api/deliveries/d')
    await store.fetchForSession('s1')
    seen.length = 0
    await store.updateDelivery('d', { name: 'Relue' })
    expect(calls()).toEqual(['PUT /api/deliveries/d', 'GET /api/deliveries/session/s1'])
    expect(store.allDeliveries.value).toEqual([])
  })
})

describe('late answers', () => {
  test('loadDetail of A, slow, then of B: only B\'s delivery, codes, activity and products', async () => {
    const slow = deferred()
    const slowCodes = deferred()
    let detailB: Promise<{ status: number; body?: unknown }> | null = null
    const { store } = make({
      'GET /api/deliveries/A': () => slow.promise,
      'GET /api/deliveries/B': () => detailB ?? ok(detail('B')),
      'GET /api/access-codes/delivery/A': () => slowCodes.promise,
      'GET /api/access-codes/delivery/B': () => ok([{ id: 'cb', code: 'BBBBBBBB' }]),
      'GET /api/activity-log/delivery/B': () => ok([{ event_type: 'page_view', photo_id: null }]),
      'GET /api/deliveries/B/products': () => ok([{ id: 'pb' }]),
      'GET /api/activity-log/delivery/A': () => ok([{ event_type: 'download', photo_id: 'x' }]),
      'GET /api/deliveries/A/products': () => ok([{ id: 'pa' }]),
    })
    const a = store.loadDetail('A')
    const b = store.loadDetail('B')
    await b
    slow.resolve(ok(detail('A')))
    await a
    expect(store.open.value!.id).toBe('B')
    expect([store.codesFor.value, store.activityFor.value, store.deliveryProductsFor.value]).toEqual(['B', { deliveryId: 'B', codeId: null }, 'B'])
    expect(store.codes.value.map((c) => c.id)).toEqual(['cb'])
    expect(store.loading.value).toBe(false)

    // A's parts, when A's detail came first, are dropped once B is asked
    // for, even while B's own detail has not answered yet.
    const heldB = deferred()
    detailB = heldB.promise
    const first = store.loadDetail('A')
    await vi.waitFor(() => expect(store.open.value!.id).toBe('A'))
    const second = store.loadDetail('B')
    slowCodes.resolve(ok([{ id: 'ca', code: 'AAAAAAAA' }]))
    await first
    expect(store.codes.value.map((c) => c.id)).toEqual(['cb'])
    heldB.resolve(ok(detail('B')))
    await second
    expect(store.open.value!.id).toBe('B')
    expect(store.codes.value.map((c) => c.id)).toEqual(['cb'])
  })

  test('a refused detail keeps what the store held and raises', async () => {
    const { store } = make({ 'GET /api/deliveries/A': () => ok(detail('A')), 'GET /api/deliveries/Z': () => ({ status: 404, body: {} }) })
    await store.loadDetail('A')
    await expect(store.loadDetail('Z')).rejects.toThrow('Livraison introuvable')
    expect(store.open.value!.id).toBe('A')
  })

  test('fetchForSession of A then of B, A answering last: B\'s list, tagged B', async () => {
    const slow = deferred()
    const { store } = make({
      'GET /api/deliveries/session/A': () => slow.promise,
      'GET /api/deliveries/session/B': () => ok([{ id: 'b1', session_id: 'B' }]),
    })
    const a = store.fetchForSession('A')
    await store.fetchForSession('B')
    slow.resolve(ok([{ id: 'a1', session_id: 'A' }]))
    await a
    expect(store.sessionDeliveries.value.map((d) => d.id)).toEqual(['b1'])
    expect(store.sessionDeliveriesFor.value).toBe('B')
  })

  test('list loads never fail: a refusal keeps the list, a network failure is logged', async () => {
    let fail = false
    const { store } = make({ 'GET /api/deliveries': () => (fail ? Promise.reject(new Error('réseau')) : ok([{ id: 'a' }])) })
    await store.fetchAll()
    fail = true
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await store.fetchAll()
    expect(log).toHaveBeenCalledWith('fetchAll deliveries error:', expect.any(Error))
    log.mockRestore()
    expect(store.allDeliveries.value.map((d) => d.id)).toEqual(['a'])
  })

  test('an answer made with another sign-in\'s token is dropped; reset empties everything', async () => {
    let token = 'tok'
    const s = scriptedApi({ 'GET /api/deliveries': () => ok([{ id: 'a' }]), 'GET /api/deliveries/d': () => ok(detail('d')) })
    const store = createDeliveriesStore({ api: s.api, token: () => token })
    await store.loadDetail('d')
    token = 'other'
    await store.fetchAll()
    expect(store.allDeliveries.value).toEqual([])
    store.reset()
    expect([store.open.value, store.codesFor.value, store.sessionDeliveriesFor.value, store.loaded.value]).toEqual([null, null, null, false])
  })
})
