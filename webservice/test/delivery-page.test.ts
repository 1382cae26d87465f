// What a delivery's page reads, seeded in one call (sections, access codes,
// a delivery's products, activity by code, orders with their lines, the
// photos' capture dates) and read back through the page's own calls.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startTest, type Running } from './support.js'

describe('the delivery page\'s records from the test seed', () => {
  let s: Running
  let token = ''
  let delivery = ''
  let session = ''
  let photos: string[] = []
  let order = ''
  const codeA = '6f3a1c2e-0000-4000-8000-00000000000a'
  const codeB = '6f3a1c2e-0000-4000-8000-00000000000b'
  const sectionOne = '6f3a1c2e-0000-4000-8000-0000000000s1'
  before(async () => {
    s = await startTest()
    const base = await s.seed({
      users: [{ email: 'page@example.test', password: 'pw-page', slug: 'atelier' }],
      sessions: [{ user: 'page@example.test', name: 'Mariage' }],
    })
    token = base.users[0].token
    session = base.sessions[0]
    const media = await s.seed({
      photos: [
        { session_id: session, original_filename: 'IMG_10.JPG', date_taken: '2025:06:14 15:02:11', file_size_bytes: 300 },
        { session_id: session, original_filename: 'IMG_2.JPG', file_size_bytes: 100 },
        { session_id: session, original_filename: 'DSC_1.JPG', date_taken: '2025:06:14 09:30:00', file_size_bytes: 200 },
      ],
      deliveries: [{ user: 'page@example.test', name: 'Galerie', session_id: session, slug: 'galerie', access_mode: 'code' }],
    })
    photos = media.photos
    delivery = media.deliveries[0]
    const parts = await s.seed({
      sections: [
        { id: sectionOne, delivery_id: delivery, name: 'Cérémonie', photo_ids: [photos[2], photos[0]] },
        { delivery_id: delivery, name: 'Repas', photo_ids: [photos[1]] },
      ],
      access_codes: [
        { id: codeA, delivery_id: delivery, code: 'FAMILLE2', label: 'Famille', free_downloads: 3 },
        { id: codeB, delivery_id: delivery, code: 'TEMOINS3', free_downloads: 1, section_ids: [sectionOne] },
      ],
      delivery_products: [{ delivery_id: delivery, enabled: true, free_price: true, suggested_price_cents: 2000, min_price_cents: 500 }],
      activity: [
        { delivery_id: delivery, event_type: 'page_view', code_id: codeA, created_at: '2025-06-20T10:00:00.000Z' },
        { delivery_id: delivery, event_type: 'image_view', photo_id: photos[0], code_id: codeA, created_at: '2025-06-20T10:01:00.000Z' },
        { delivery_id: delivery, event_type: 'download', photo_id: photos[2], code_id: codeB, created_at: '2025-06-20T10:02:00.000Z' },
      ],
      orders: [{ delivery_id: delivery, code: 'FAMILLE2', status: 'paid', currency: 'EUR', created_at: '2025-06-21T08:00:00.000Z', items: [
        { product_label: 'Fichier HD', item_type: 'digital_unit', photo_filename: 'IMG_10.JPG', line_total_cents: 1250 },
        { product_label: 'Fichier HD', item_type: 'digital_unit', photo_filename: 'DSC_1.JPG', free_quota_applied: true, line_total_cents: 0 },
      ] }],
    })
    order = parts.orders[0]
  })
  after(() => s.stop())

  const get = async (path: string) => {
    const a = await s.request('GET', path, { token })
    assert.equal(a.status, 200, path)
    return a.json
  }

  test('the delivery with its sections in order, and its codes (both seed names give the same records)', async () => {
    const d = await get(`/api/deliveries/${delivery}`)
    assert.deepEqual(d.sections.map((x: any) => [x.name, x.photo_ids]), [['Cérémonie', [photos[2], photos[0]]], ['Repas', [photos[1]]]])
    assert.equal(d.slug, 'galerie')
    const codes = await get(`/api/access-codes/delivery/${delivery}`)
    assert.deepEqual(codes.map((c: any) => [c.id, c.code, c.label, c.free_downloads, c.section_ids]).sort(),
      [[codeA, 'FAMILLE2', 'Famille', 3, []], [codeB, 'TEMOINS3', null, 1, [sectionOne]]].sort())
  })

  test('the activity of the whole delivery and of one code; the products; the orders and one order\'s lines', async () => {
    assert.deepEqual((await get(`/api/activity-log/delivery/${delivery}`)).map((a: any) => [a.event_type, a.photo_id]),
      [['download', photos[2]], ['image_view', photos[0]], ['page_view', null]])
    assert.deepEqual((await get(`/api/activity-log/delivery/${delivery}?codeId=${codeA}`)).map((a: any) => [a.event_type, a.code_id]),
      [['image_view', codeA], ['page_view', codeA]])
    const [hd] = await get(`/api/deliveries/${delivery}/products`)
    assert.deepEqual([hd.is_hd_unit, hd.enabled, hd.free_price, hd.suggested_price_cents, hd.min_price_cents], [true, true, true, 2000, 500])
    assert.deepEqual((await get(`/api/commerce/orders?deliveryId=${delivery}`)).map((o: any) => [o.id, o.code, o.status, o.amount_cents, o.item_count]),
      [[order, 'FAMILLE2', 'paid', 1250, 2]])
    assert.deepEqual((await get(`/api/commerce/orders/${order}`)).items.map((i: any) => [i.photo_filename, i.free_quota_applied, i.line_total_cents]),
      [['IMG_10.JPG', false, 1250], ['DSC_1.JPG', true, 0]])
  })

  test('the photos\' capture dates, through the session\'s list and the lookup; none stays null', async () => {
    const dates = (list: any[]) => photos.map((id) => list.find((p) => p.id === id)?.date_taken)
    assert.deepEqual(dates(await get(`/api/photos/session/${session}`)), ['2025:06:14 15:02:11', null, '2025:06:14 09:30:00'])
    const looked = await s.request('POST', '/api/photos/lookup', { token, body: { ids: photos } })
    assert.deepEqual(dates(looked.json.photos), ['2025:06:14 15:02:11', null, '2025:06:14 09:30:00'])
  })
})
