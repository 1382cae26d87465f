// Products, payment collection and orders: shapes, rules of the
// high-definition product, cents, scoping to the account.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { readFileSync } from 'node:fs'
import { get, startTest, type Running } from './support.js'

describe('products', () => {
  let s: Running
  let alice = ''
  let bob = ''
  before(async () => {
    s = await startTest()
    const seeded = await s.seed({ users: [{ email: 'p1@example.test', password: 'pw-1' }, { email: 'p2@example.test', password: 'pw-2' }] })
    alice = seeded.users[0].token
    bob = seeded.users[1].token
  })
  after(() => s.stop())

  test('every account owns its high-definition product from its creation', async () => {
    const list = await s.request('GET', '/api/products', { token: alice })
    assert.equal(list.status, 200)
    assert.equal(list.json.length, 1)
    assert.deepEqual(
      (({ type, label, currency, is_hd_unit, active, default_on, pack_size }) => ({ type, label, currency, is_hd_unit, active, default_on, pack_size }))(list.json[0]),
      { type: 'digital_unit', label: 'Fichier Haute Définition', currency: 'EUR', is_hd_unit: true, active: true, default_on: true, pack_size: null },
    )
    assert.equal(typeof list.json[0].default_price_cents, 'number')
    const other = await s.request('GET', '/api/products', { token: bob })
    assert.notEqual(other.json[0].id, list.json[0].id)
    assert.equal((await s.request('GET', '/api/products')).status, 401)
  })

  test('create, edit and delete; the catalogue keeps its order; cents are whole and not negative', async () => {
    const made = await s.request('POST', '/api/products', {
      token: alice, body: { type: 'digital_pack', label: 'Pack de 10 photos', defaultPriceCents: 1999, packSize: 10, defaultOn: true },
    })
    assert.equal(made.status, 201)
    assert.equal(made.json.default_price_cents, 1999)
    assert.equal(made.json.pack_size, 10)
    const print = await s.request('POST', '/api/products', {
      token: alice, body: { type: 'print', label: 'Tirage', defaultPriceCents: 0, packSize: 4, defaultOn: false },
    })
    assert.equal(print.status, 201)
    assert.equal(print.json.pack_size, null)
    const list = await s.request('GET', '/api/products', { token: alice })
    assert.deepEqual(list.json.map((p: any) => p.label), ['Fichier Haute Définition', 'Pack de 10 photos', 'Tirage'])

    for (const [body, error] of [
      [{ type: 'print', label: 'x', defaultPriceCents: 19.99 }, 'Prix invalide'],
      [{ type: 'print', label: 'x', defaultPriceCents: -1 }, 'Prix invalide'],
      [{ type: 'print', label: 'x', defaultPriceCents: '100' }, 'Prix invalide'],
      [{ type: 'print', label: 'x', defaultPriceCents: 2 ** 53 }, 'Prix invalide'],
      [{ type: 'voyage', label: 'x', defaultPriceCents: 1 }, 'Type de produit invalide'],
      [{ type: 'print', label: '  ', defaultPriceCents: 1 }, 'Le libellé du produit est requis'],
      [{ type: 'digital_pack', label: 'x', defaultPriceCents: 1, packSize: 0 }, 'Nombre de photos invalide'],
      [{ type: 'digital_pack', label: 'x', defaultPriceCents: 1, packSize: 2.5 }, 'Nombre de photos invalide'],
    ] as const) {
      const refused = await s.request('POST', '/api/products', { token: alice, body })
      assert.equal(refused.status, 400, JSON.stringify(body))
      assert.deepEqual(refused.json, { error }, JSON.stringify(body))
    }

    const edited = await s.request('PUT', `/api/products/${made.json.id}`, { token: alice, body: { label: 'Pack', defaultPriceCents: 2500, active: false } })
    assert.equal(edited.status, 200)
    assert.deepEqual([edited.json.label, edited.json.default_price_cents, edited.json.active], ['Pack', 2500, false])
    assert.equal((await s.request('PUT', `/api/products/${made.json.id}`, { token: alice, body: { defaultPriceCents: 1.5 } })).status, 400)
    assert.equal((await s.request('PUT', `/api/products/${made.json.id}`, { token: bob, body: { label: 'x' } })).status, 404)
    assert.equal((await s.request('DELETE', `/api/products/${made.json.id}`, { token: bob })).status, 404)
    assert.equal((await s.request('DELETE', `/api/products/${made.json.id}`, { token: alice })).status, 200)
    assert.equal((await s.request('GET', '/api/products', { token: alice })).json.length, 2)
  })

  test('the high-definition product: label and price change; deletion 409, active or defaultOn 400', async () => {
    const hd = (await s.request('GET', '/api/products', { token: alice })).json.find((p: any) => p.is_hd_unit)
    const edited = await s.request('PUT', `/api/products/${hd.id}`, { token: alice, body: { label: 'Photo HD', defaultPriceCents: 1250 } })
    assert.equal(edited.status, 200)
    assert.deepEqual([edited.json.label, edited.json.default_price_cents], ['Photo HD', 1250])
    const gone = await s.request('DELETE', `/api/products/${hd.id}`, { token: alice })
    assert.equal(gone.status, 409)
    assert.deepEqual(gone.json, { error: 'Le Fichier Haute Définition ne peut pas être supprimé' })
    for (const body of [{ active: false }, { defaultOn: false }, { label: 'x', active: true }]) {
      const refused = await s.request('PUT', `/api/products/${hd.id}`, { token: alice, body })
      assert.equal(refused.status, 400, JSON.stringify(body))
    }
    const after = (await s.request('GET', '/api/products', { token: alice })).json.find((p: any) => p.is_hd_unit)
    assert.deepEqual([after.label, after.active, after.default_on], ['Photo HD', true, true])
  })
})

describe('payment collection', () => {
  let s: Running
  let token = ''
  before(async () => {
    s = await startTest()
    token = (await s.seed({ users: [{ email: 'pay@example.test', password: 'pw-pay' }] })).users[0].token
  })
  after(() => s.stop())

  test('configured but not connected at first; the onboarding page connects the account once, in test mode', async () => {
    const first = await s.request('GET', '/api/connect/status', { token })
    assert.deepEqual(first.json, { configured: true, connected: false, chargesEnabled: false, livemode: false })
    const onboard = await s.request('POST', '/api/connect/onboard', { token })
    assert.equal(onboard.status, 200)
    assert.ok(onboard.json.url.startsWith(`${s.baseUrl}/connect/onboard/`), onboard.json.url)
    const ca = readFileSync(s.caFile)
    const pageShown = await get(onboard.json.url, ca)
    assert.equal(pageShown.status, 200)
    assert.match(pageShown.text, /<form method="post">/)
    // Showing the page changes nothing; its button does.
    assert.equal((await s.request('GET', '/api/connect/status', { token })).json.connected, false)
    const done = await get(onboard.json.url, ca, { 'Content-Type': 'application/x-www-form-urlencoded' }, 'POST', 'charges=0')
    assert.equal(done.status, 200)
    assert.deepEqual((await s.request('GET', '/api/connect/status', { token })).json,
      { configured: true, connected: true, chargesEnabled: false, livemode: false })
    const again = await get(onboard.json.url, ca, { 'Content-Type': 'application/x-www-form-urlencoded' }, 'POST', 'charges=1')
    assert.equal(again.status, 404)
    assert.equal((await s.request('GET', '/api/connect/status')).status, 401)
    assert.equal((await s.request('POST', '/api/connect/onboard')).status, 401)
  })
})

describe('orders', () => {
  let s: Running
  let alice = ''
  let bob = ''
  let delivery = ''
  let paid = ''
  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [{ email: 'o1@example.test', password: 'pw-1' }, { email: 'o2@example.test', password: 'pw-2' }],
      deliveries: [{ user: 'o1@example.test', name: 'Galerie' }],
    })
    alice = seeded.users[0].token
    bob = seeded.users[1].token
    delivery = seeded.deliveries[0]
    const orders = await s.seed({
      orders: [
        { delivery_id: delivery, code: 'ABCDEFGH', status: 'paid', created_at: '2025-06-20T10:00:00.000Z', items: [
          { product_label: 'Photo HD', item_type: 'digital_unit', photo_filename: 'IMG_1.JPG', line_total_cents: 1250 },
          { product_label: 'Photo HD', item_type: 'digital_unit', photo_filename: 'IMG_2.JPG', free_quota_applied: true, line_total_cents: 0 },
        ] },
        { delivery_id: delivery, email: 'x@example.test', created_at: '2025-06-21T10:00:00.000Z', items: [] },
      ],
    })
    paid = orders.orders[0]
  })
  after(() => s.stop())

  test('a delivery\'s orders, newest first, with their totals and line counts; an order\'s lines', async () => {
    const list = await s.request('GET', `/api/commerce/orders?deliveryId=${encodeURIComponent(delivery)}`, { token: alice })
    assert.equal(list.status, 200)
    assert.deepEqual(list.json.map((o: any) => [o.code, o.email, o.status, o.amount_cents, o.item_count, o.currency]),
      [[null, 'x@example.test', 'pending', 0, 0, 'EUR'], ['ABCDEFGH', null, 'paid', 1250, 2, 'EUR']])
    const detail = await s.request('GET', `/api/commerce/orders/${paid}`, { token: alice })
    assert.equal(detail.status, 200)
    assert.deepEqual(detail.json.items.map((i: any) => [i.product_label, i.item_type, i.photo_filename, i.quantity, i.free_quota_applied, i.free_price, i.line_total_cents]),
      [['Photo HD', 'digital_unit', 'IMG_1.JPG', 1, false, false, 1250], ['Photo HD', 'digital_unit', 'IMG_2.JPG', 1, true, false, 0]])
  })

  test('another account\'s delivery or order is not found; a missing delivery id is refused', async () => {
    assert.equal((await s.request('GET', `/api/commerce/orders?deliveryId=${delivery}`, { token: bob })).status, 404)
    assert.equal((await s.request('GET', `/api/commerce/orders/${paid}`, { token: bob })).status, 404)
    assert.equal((await s.request('GET', '/api/commerce/orders', { token: alice })).status, 400)
    assert.equal((await s.request('GET', `/api/commerce/orders?deliveryId=${delivery}`)).status, 401)
  })
})
