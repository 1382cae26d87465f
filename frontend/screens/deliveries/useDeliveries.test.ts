import { describe, expect, test, vi } from 'vitest'
import { deferred, scriptedApi, type Route } from '../../cloud/testApi'
import { AddedNotShown, createDeliveriesStore, normalizeCode, normalizeDelivery, normalizeDeliveryProduct, normalizeDetail } from './useDeliveries'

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

describe('writes of one delivery, one section: one at a time, the latest last', () => {
  const section = { id: 'sec', name: 'Cérémonie', photo_ids: ['a', 'b', 'c'] }

  /** A delivery open with one section; the first answer of `route` is held back until released. */
  async function heldFirst(route: string, answers: (n: number, body: unknown) => { status: number; body?: unknown }) {
    const held = deferred()
    let n = 0
    let stored: unknown = null
    const m = make({
      'GET /api/deliveries/d': () => ok(detail('d', { sections: [{ ...section, photo_ids: (stored as string[] | null) ?? section.photo_ids }] })),
      [route]: async (_m, body) => {
        const mine = ++n
        if (mine === 1) await held.promise
        const out = answers(mine, body)
        if (out.status === 200) stored = (body as { photoIds?: string[] }).photoIds ?? body
        return out
      },
    })
    await m.store.loadDetail('d')
    m.seen.length = 0
    return { ...m, held, stored: () => stored }
  }

  test.each([
    // first answer, second answer → what `open` shows, what the service holds
    ['both accepted', 200, 200, 'wedding', { theme: 'wedding' }],
    ['the first refused', 500, 200, 'wedding', { theme: 'wedding' }],
    ['the second refused', 200, 500, 'classic', { theme: 'classic' }],
  ])('"Classique" then "Mariage", the first answer slow, %s: the second is sent after the first answer', async (_, first, second, shown, held) => {
    const m = await heldFirst('PUT /api/deliveries/d', (n) => ({ status: n === 1 ? first : second, body: { error: 'Refusé' } }))
    const a = m.store.updateDelivery('d', { theme: 'classic' }).catch((e: Error) => e.message)
    const b = m.store.updateDelivery('d', { theme: 'wedding' }).catch((e: Error) => e.message)
    await vi.waitFor(() => expect(m.calls()).toEqual(['PUT /api/deliveries/d']))
    await new Promise((r) => setTimeout(r, 10))
    expect(m.calls()).toEqual(['PUT /api/deliveries/d'])
    m.held.resolve(ok())
    await Promise.all([a, b])
    expect(m.seen.map((c) => c.body)).toEqual([{ theme: 'classic' }, { theme: 'wedding' }])
    expect(m.store.open.value!.theme).toBe(shown)
    expect(m.stored()).toEqual(held)
  })

  test('updates of two deliveries do not wait for each other', async () => {
    const held = deferred()
    const m = make({ 'PUT /api/deliveries/slow': () => held.promise, 'PUT /api/deliveries/fast': () => ok() })
    const slow = m.store.updateDelivery('slow', { name: 'A' })
    await m.store.updateDelivery('fast', { name: 'B' })
    expect(m.calls()).toEqual(['PUT /api/deliveries/slow', 'PUT /api/deliveries/fast'])
    held.resolve(ok())
    await slow
  })

  test.each([
    // answers of the two orders → the order shown at the end, the order the service holds, reloads
    ['both accepted', 200, 200, ['c', 'a', 'b'], ['c', 'a', 'b'], 0],
    ['the first refused: no reload, the second decides', 500, 200, ['c', 'a', 'b'], ['c', 'a', 'b'], 0],
    ['the second refused: the service\'s order comes back', 200, 500, ['b', 'a', 'c'], ['b', 'a', 'c'], 1],
  ])('two quick drags, the first order slow, %s', async (_, first, second, shown, held, reloads) => {
    const m = await heldFirst('PUT /api/sections/sec/photos/order', (n) => ({ status: n === 1 ? first : second, body: { error: 'Refusé' } }))
    const send = (order: string[]) => {
      m.store.writeSectionOrder('sec', order)
      return m.store.reorderSectionPhotos('sec', order).catch((e: Error) => e.message)
    }
    const a = send(['b', 'a', 'c'])
    const b = send(['c', 'a', 'b'])
    await new Promise((r) => setTimeout(r, 10))
    expect(m.calls()).toEqual(['PUT /api/sections/sec/photos/order'])
    m.held.resolve(ok())
    const outcomes = await Promise.all([a, b])
    expect(m.seen.filter((c) => c.method === 'PUT').map((c) => (c.body as { photoIds: string[] }).photoIds))
      .toEqual([['b', 'a', 'c'], ['c', 'a', 'b']])
    expect(m.calls().filter((c) => c === 'GET /api/deliveries/d')).toHaveLength(reloads)
    expect(m.store.open.value!.sections[0].photo_ids).toEqual(shown)
    expect(m.stored() ?? section.photo_ids).toEqual(held)
    expect(outcomes.filter((o) => o !== undefined)).toEqual(first === 200 && second === 200 ? [] : ['Refusé'])
  })

  test('a removal waits for the order sent before it', async () => {
    const m = await heldFirst('PUT /api/sections/sec/photos/order', () => ok())
    m.store.writeSectionOrder('sec', ['c', 'b', 'a'])
    const order = m.store.reorderSectionPhotos('sec', ['c', 'b', 'a'])
    const removal = m.store.removePhotoFromSection('sec', 'b').catch(() => 'Introuvable')
    await new Promise((r) => setTimeout(r, 10))
    expect(m.calls()).toEqual(['PUT /api/sections/sec/photos/order'])
    m.held.resolve(ok())
    await Promise.all([order, removal])
    expect(m.calls().slice(0, 2)).toEqual(['PUT /api/sections/sec/photos/order', 'DELETE /api/sections/sec/photos/b'])
  })

  test('a write still waiting when the sign-in changes is not sent', async () => {
    const held = deferred()
    let token: string | null = 'tok'
    const s = scriptedApi({ 'PUT /api/deliveries/d': () => held.promise }, { token: () => token })
    const store = createDeliveriesStore({ api: s.api, token: () => token })
    const first = store.updateDelivery('d', { name: 'A' })
    const second = store.updateDelivery('d', { name: 'B' })
    await vi.waitFor(() => expect(s.seen).toHaveLength(1))
    token = 'other'
    held.resolve(ok())
    await Promise.all([first, second])
    expect(s.seen.map((c) => c.body)).toEqual([{ name: 'A' }])
  })

  test('media added but the delivery not read again: AddedNotShown with the count and the reason', async () => {
    let reads = 0
    const m = make({
      'GET /api/deliveries/d': () => (++reads === 1 ? ok(detail('d', { sections: [section] })) : Promise.reject(new TypeError('Failed to fetch'))),
      'POST /api/sections/sec/photos': () => ok(),
    })
    await m.store.loadDetail('d')
    const failure = await m.store.addPhotosToSection('sec', ['x', 'y']).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(AddedNotShown)
    expect(failure).toMatchObject({ count: 2, reason: 'Service injoignable — vérifiez la connexion' })
    const refused = make({ 'POST /api/sections/sec/photos': () => ({ status: 409, body: { error: 'Section pleine' } }) })
    const plain = await refused.store.addPhotosToSection('sec', ['x']).catch((e: unknown) => e)
    expect(plain).not.toBeInstanceOf(AddedNotShown)
    expect((plain as Error).message).toBe('Section pleine')
  })
})
