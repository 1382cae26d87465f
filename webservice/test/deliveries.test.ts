// Deliveries, their sections, access codes, activity and products, and the
// media lookup: shapes, rules, and every record scoped to its account.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import Database from 'better-sqlite3'
import { after, before, describe, test } from 'node:test'
import { openDb } from '../src/db.js'
import { DEMO_STEPS, runDemoSteps } from '../src/demo.js'
import { startTest, type Running } from './support.js'

interface World {
  s: Running
  alice: string
  bob: string
  aliceId: string
  wedding: string
  studio: string
  bobSession: string
  photos: string[]
  bobPhoto: string
}

async function world(): Promise<World> {
  const s = await startTest()
  const seeded = await s.seed({
    users: [{ email: 'd1@example.test', password: 'pw-1' }, { email: 'd2@example.test', password: 'pw-2' }],
    sessions: [
      { user: 'd1@example.test', name: 'Mariage' },
      { user: 'd1@example.test', name: 'Studio' },
      { user: 'd2@example.test', name: 'Autre' },
    ],
  })
  const [wedding, studio, bobSession] = seeded.sessions
  const media = await s.seed({
    photos: [
      { session_id: wedding, original_filename: 'A.JPG', position: 0 },
      { session_id: wedding, original_filename: 'B.JPG', position: 1 },
      { session_id: wedding, original_filename: 'C.MP4', format: 'mp4', media_type: 'video', position: 2 },
      { session_id: studio, original_filename: 'S.JPG', position: 0 },
      { session_id: bobSession, original_filename: 'X.JPG' },
    ],
  })
  return {
    s, alice: seeded.users[0].token, bob: seeded.users[1].token, aliceId: seeded.users[0].id, wedding, studio, bobSession,
    photos: media.photos.slice(0, 4), bobPhoto: media.photos[4],
  }
}

describe('deliveries', () => {
  let w: World
  before(async () => (w = await world()))
  after(() => w.s.stop())

  test('create: defaults, a unique slug, the default products switched on; both lists carry the counts', async () => {
    const { s, alice } = w
    const pack = await s.request('POST', '/api/products', { token: alice, body: { type: 'digital_pack', label: 'Pack', defaultPriceCents: 900, packSize: 5, defaultOn: true } })
    await s.request('POST', '/api/products', { token: alice, body: { type: 'print', label: 'Tirage', defaultPriceCents: 500, packSize: null, defaultOn: false } })
    const off = await s.request('POST', '/api/products', { token: alice, body: { type: 'digital_full', label: 'Tout', defaultPriceCents: 5000, packSize: null, defaultOn: true } })
    await s.request('PUT', `/api/products/${off.json.id}`, { token: alice, body: { active: false } })

    const made = await s.request('POST', '/api/deliveries', { token: alice, body: { sessionId: w.wedding, name: '  Galerie des mariés  ' } })
    assert.equal(made.status, 201)
    assert.deepEqual(
      (({ name, slug, theme, access_mode, is_published, sales_mode, allow_downloads, free_downloads_default, sections }) =>
        ({ name, slug, theme, access_mode, is_published, sales_mode, allow_downloads, free_downloads_default, sections }))(made.json),
      { name: 'Galerie des mariés', slug: 'galerie-des-maries', theme: 'modern', access_mode: 'code', is_published: false,
        sales_mode: 'shop', allow_downloads: true, free_downloads_default: 0, sections: [] },
    )
    const second = await s.request('POST', '/api/deliveries', { token: alice, body: { sessionId: w.wedding, name: 'Galerie des Mariés', theme: 'wedding', accessMode: 'public' } })
    assert.deepEqual([second.json.slug, second.json.theme, second.json.access_mode], ['galerie-des-maries-2', 'wedding', 'public'])

    const products = await s.request('GET', `/api/deliveries/${made.json.id}/products`, { token: alice })
    assert.equal(products.status, 200)
    assert.deepEqual(products.json.map((p: any) => [p.label, p.enabled, p.effective_price_cents]),
      [['Fichier Haute Définition', true, 500], ['Pack', true, 900], ['Tirage', false, 500]])
    assert.equal(products.json[1].id, pack.json.id)

    for (const path of ['/api/deliveries', `/api/deliveries/session/${w.wedding}`]) {
      const list = await s.request('GET', path, { token: alice })
      assert.equal(list.status, 200)
      const row = list.json.find((d: any) => d.id === made.json.id)
      assert.deepEqual(
        (({ theme, access_mode, session_name, section_count, photo_count, video_count, code_count }) =>
          ({ theme, access_mode, session_name, section_count, photo_count, video_count, code_count }))(row),
        { theme: 'modern', access_mode: 'code', session_name: 'Mariage', section_count: 0, photo_count: 0, video_count: 0, code_count: 0 },
      )
    }
    assert.deepEqual((await s.request('GET', `/api/deliveries/session/${w.studio}`, { token: alice })).json, [])
  })

  test('create and update refuse bad values with 400; another account\'s session or delivery is 404', async () => {
    const { s, alice, bob } = w
    for (const [body, status, error] of [
      [{ sessionId: w.wedding, name: '   ' }, 400, 'Le nom de la livraison est requis'],
      [{ sessionId: w.wedding, name: 'x', theme: 'neon' }, 400, 'Thème invalide'],
      [{ sessionId: w.wedding, name: 'x', accessMode: 'open' }, 400, 'Mode d’accès invalide'],
      [{ name: 'x' }, 400, 'Séance requise'],
      [{ sessionId: w.bobSession, name: 'x' }, 404, 'Séance introuvable'],
    ] as const) {
      const refused = await s.request('POST', '/api/deliveries', { token: alice, body })
      assert.equal(refused.status, status, JSON.stringify(body))
      assert.deepEqual(refused.json, { error }, JSON.stringify(body))
    }
    const d = (await s.request('POST', '/api/deliveries', { token: alice, body: { sessionId: w.studio, name: 'Studio' } })).json
    for (const body of [{ freeDownloadsDefault: -1 }, { freeDownloadsDefault: 1.5 }, { freeDownloadsDefault: '3' }]) {
      const refused = await s.request('PUT', `/api/deliveries/${d.id}`, { token: alice, body })
      assert.equal(refused.status, 400, JSON.stringify(body))
      assert.deepEqual(refused.json, { error: 'Nombre de téléchargements gratuits invalide' })
    }
    for (const body of [{ isPublished: 'yes' }, { salesMode: 'gratuit' }, { allowDownloads: 1 }, { name: '' }]) {
      assert.equal((await s.request('PUT', `/api/deliveries/${d.id}`, { token: alice, body })).status, 400, JSON.stringify(body))
    }
    const patched = await s.request('PUT', `/api/deliveries/${d.id}`, {
      token: alice, body: { name: 'Studio 2', isPublished: true, allowDownloads: false, salesMode: 'free', freeDownloadsDefault: 3, theme: 'sport', accessMode: 'public' },
    })
    assert.deepEqual(
      (({ name, is_published, allow_downloads, sales_mode, free_downloads_default, theme, access_mode, slug }) =>
        ({ name, is_published, allow_downloads, sales_mode, free_downloads_default, theme, access_mode, slug }))(patched.json),
      { name: 'Studio 2', is_published: true, allow_downloads: false, sales_mode: 'free', free_downloads_default: 3, theme: 'sport', access_mode: 'public', slug: 'studio' },
    )
    for (const [method, path] of [['GET', `/api/deliveries/${d.id}`], ['PUT', `/api/deliveries/${d.id}`], ['DELETE', `/api/deliveries/${d.id}`],
      ['GET', `/api/deliveries/${d.id}/products`], ['GET', `/api/deliveries/session/${w.wedding}`]] as const) {
      const foreign = await s.request(method, path, { token: bob, body: method === 'PUT' ? { name: 'x' } : undefined })
      assert.equal(foreign.status, 404, `${method} ${path}`)
    }
    assert.equal((await s.request('GET', '/api/deliveries/a%2Fb', { token: alice })).status, 404)
    assert.equal((await s.request('DELETE', `/api/deliveries/${d.id}`, { token: alice })).status, 200)
    assert.equal((await s.request('GET', `/api/deliveries/${d.id}`, { token: alice })).status, 404)
  })

  test('a delivery\'s product: override, free price, suggested and minimum; effective price; cents rules', async () => {
    const { s, alice, bob } = w
    const d = (await s.request('POST', '/api/deliveries', { token: alice, body: { sessionId: w.wedding, name: 'Prix' } })).json
    const hd = (await s.request('GET', '/api/products', { token: alice })).json.find((p: any) => p.is_hd_unit)
    const put = (body: unknown, token = alice, product = hd.id) => s.request('PUT', `/api/deliveries/${d.id}/products/${product}`, { token, body })
    assert.equal((await put({ priceCentsOverride: 700 })).json.effective_price_cents, 700)
    const free = await put({ freePrice: true, enabled: true, suggestedPriceCents: 1000, minPriceCents: 300 })
    assert.deepEqual([free.json.free_price, free.json.enabled, free.json.suggested_price_cents, free.json.min_price_cents, free.json.price_cents_override],
      [true, true, 1000, 300, 700])
    assert.equal((await put({ priceCentsOverride: null })).json.effective_price_cents, hd.default_price_cents)
    for (const body of [{ priceCentsOverride: -5 }, { priceCentsOverride: 1.5 }, { minPriceCents: '3' }, { enabled: 'true' }]) {
      assert.equal((await put(body)).status, 400, JSON.stringify(body))
    }
    assert.equal((await put({ enabled: false }, bob)).status, 404)
    const bobHd = (await s.request('GET', '/api/products', { token: bob })).json[0]
    assert.equal((await put({ enabled: true }, alice, bobHd.id)).status, 404)
  })
})

describe('sections', () => {
  let w: World
  let delivery = ''
  before(async () => {
    w = await world()
    delivery = (await w.s.request('POST', '/api/deliveries', { token: w.alice, body: { sessionId: w.wedding, name: 'Sections' } })).json.id
  })
  after(() => w.s.stop())

  test('create, rename, fill from two sessions, reorder, remove; the detail lists them in order', async () => {
    const { s, alice, photos } = w
    const a = await s.request('POST', '/api/sections', { token: alice, body: { deliveryId: delivery, name: 'Cérémonie', sortOrder: 0 } })
    assert.equal(a.status, 201)
    assert.deepEqual(a.json.photo_ids, [])
    const b = await s.request('POST', '/api/sections', { token: alice, body: { deliveryId: delivery, name: 'Portraits', sortOrder: 1 } })
    assert.equal((await s.request('PUT', `/api/sections/${b.json.id}`, { token: alice, body: { name: ' Portraits studio ' } })).json.name, 'Portraits studio')
    const filled = await s.request('POST', `/api/sections/${a.json.id}/photos`, { token: alice, body: { photoIds: [photos[1], photos[0], photos[1]] } })
    assert.deepEqual(filled.json.photo_ids, [photos[1], photos[0]])
    // Already present ids are kept where they are; new ones go last, another session's included.
    const more = await s.request('POST', `/api/sections/${a.json.id}/photos`, { token: alice, body: { photoIds: [photos[0], photos[3], photos[2]] } })
    assert.deepEqual(more.json.photo_ids, [photos[1], photos[0], photos[3], photos[2]])
    const order = await s.request('PUT', `/api/sections/${a.json.id}/photos/order`, { token: alice, body: { photoIds: [photos[3], photos[2], photos[1], photos[0]] } })
    assert.equal(order.status, 200)
    const detail = await s.request('GET', `/api/deliveries/${delivery}`, { token: alice })
    assert.deepEqual(detail.json.sections.map((x: any) => [x.name, x.photo_ids]),
      [['Cérémonie', [photos[3], photos[2], photos[1], photos[0]]], ['Portraits studio', []]])
    const list = (await s.request('GET', '/api/deliveries', { token: alice })).json.find((d: any) => d.id === delivery)
    assert.deepEqual([list.section_count, list.photo_count, list.video_count], [2, 4, 1])
    assert.equal((await s.request('DELETE', `/api/sections/${a.json.id}/photos/${photos[2]}`, { token: alice })).json.photo_ids.length, 3)
    assert.equal((await s.request('DELETE', `/api/sections/${a.json.id}/photos/${photos[2]}`, { token: alice })).status, 404)
    assert.equal((await s.request('DELETE', `/api/sections/${b.json.id}`, { token: alice })).status, 200)
    assert.deepEqual((await s.request('GET', `/api/deliveries/${delivery}`, { token: alice })).json.sections.map((x: any) => x.name), ['Cérémonie'])
  })

  test('a reorder must name exactly the section\'s ids, each once; nothing changes otherwise', async () => {
    const { s, alice, photos } = w
    const sec = (await s.request('POST', '/api/sections', { token: alice, body: { deliveryId: delivery, name: 'Ordre', sortOrder: 5 } })).json
    await s.request('POST', `/api/sections/${sec.id}/photos`, { token: alice, body: { photoIds: [photos[0], photos[1]] } })
    for (const photoIds of [[photos[0]], [photos[0], photos[0]], [photos[0], photos[1], photos[2]], [photos[0], photos[2]], 'x', [photos[1], photos[0], photos[0]]]) {
      const bad = await s.request('PUT', `/api/sections/${sec.id}/photos/order`, { token: alice, body: { photoIds } })
      assert.equal(bad.status, 400, JSON.stringify(photoIds))
    }
    const detail = await s.request('GET', `/api/deliveries/${delivery}`, { token: alice })
    assert.deepEqual(detail.json.sections.find((x: any) => x.id === sec.id).photo_ids, [photos[0], photos[1]])
  })

  test('another account\'s media cannot be added; its sections are not found', async () => {
    const { s, alice, bob, photos, bobPhoto } = w
    const sec = (await s.request('POST', '/api/sections', { token: alice, body: { deliveryId: delivery, name: 'Privée', sortOrder: 6 } })).json
    const refused = await s.request('POST', `/api/sections/${sec.id}/photos`, { token: alice, body: { photoIds: [photos[0], bobPhoto] } })
    assert.equal(refused.status, 404)
    assert.deepEqual((await s.request('GET', `/api/deliveries/${delivery}`, { token: alice })).json.sections.find((x: any) => x.id === sec.id).photo_ids, [])
    for (const [method, path, body] of [
      ['PUT', `/api/sections/${sec.id}`, { name: 'x' }], ['DELETE', `/api/sections/${sec.id}`, undefined],
      ['POST', `/api/sections/${sec.id}/photos`, { photoIds: [] }], ['PUT', `/api/sections/${sec.id}/photos/order`, { photoIds: [] }],
      ['POST', '/api/sections', { deliveryId: delivery, name: 'x' }],
    ] as const) {
      assert.equal((await s.request(method, path, { token: bob, body })).status, 404, `${method} ${path}`)
    }
    assert.equal((await s.request('POST', '/api/sections', { token: alice, body: { deliveryId: delivery, name: ' ' } })).status, 400)
  })
})

describe('access codes and activity', () => {
  let w: World
  let delivery = ''
  let sections: string[] = []
  before(async () => {
    w = await world()
    delivery = (await w.s.request('POST', '/api/deliveries', { token: w.alice, body: { sessionId: w.wedding, name: 'Codes' } })).json.id
    sections = (await w.s.seed({ sections: [{ delivery_id: delivery, name: 'Un' }, { delivery_id: delivery, name: 'Deux' }] })).sections
  })
  after(() => w.s.stop())

  test('1,000 codes: 8 characters of A–Z and 2–9 without I, O, 0 or 1, all different', async () => {
    const codes = new Set<string>()
    for (let i = 0; i < 1000; i++) {
      const made = await w.s.request('POST', '/api/access-codes', { token: w.alice, body: { deliveryId: delivery } })
      assert.equal(made.status, 201)
      assert.match(made.json.code, /^[A-HJ-NP-Z2-9]{8}$/)
      codes.add(made.json.code)
    }
    assert.equal(codes.size, 1000)
    const list = await w.s.request('GET', `/api/access-codes/delivery/${delivery}`, { token: w.alice })
    assert.equal(list.json.length, 1000)
    for (const c of list.json) await w.s.request('DELETE', `/api/access-codes/${c.id}`, { token: w.alice })
  })

  test('create with defaults and options, edit, delete; free downloads whole and not negative; sections of this delivery', async () => {
    const { s, alice } = w
    const plain = await s.request('POST', '/api/access-codes', { token: alice, body: { deliveryId: delivery, label: null, freeDownloads: 0, sectionIds: [] } })
    assert.deepEqual([plain.json.label, plain.json.free_downloads, plain.json.section_ids], [null, 0, []])
    const family = await s.request('POST', '/api/access-codes', {
      token: alice, body: { deliveryId: delivery, label: ' Famille ', freeDownloads: 3, sectionIds: [sections[1], sections[0]] },
    })
    assert.deepEqual([family.json.label, family.json.free_downloads, family.json.section_ids], ['Famille', 3, [sections[1], sections[0]]])
    for (const body of [{ freeDownloads: -1 }, { freeDownloads: 2.5 }, { freeDownloads: '2' }, { freeDownloads: null }]) {
      const refused = await s.request('POST', '/api/access-codes', { token: alice, body: { deliveryId: delivery, ...body } })
      assert.equal(refused.status, 400, JSON.stringify(body))
      assert.deepEqual(refused.json, { error: 'Nombre de téléchargements gratuits invalide' })
      assert.equal((await s.request('PUT', `/api/access-codes/${family.json.id}`, { token: alice, body })).status, 400)
    }
    const other = (await s.request('POST', '/api/deliveries', { token: alice, body: { sessionId: w.wedding, name: 'Autre' } })).json.id
    const otherSection = (await s.seed({ sections: [{ delivery_id: other, name: 'Ailleurs' }] })).sections[0]
    assert.equal((await s.request('POST', '/api/access-codes', { token: alice, body: { deliveryId: delivery, sectionIds: [otherSection] } })).status, 400)
    const edited = await s.request('PUT', `/api/access-codes/${family.json.id}`, { token: alice, body: { label: '', freeDownloads: 5, sectionIds: [sections[0]] } })
    assert.deepEqual([edited.json.label, edited.json.free_downloads, edited.json.section_ids, edited.json.code], [null, 5, [sections[0]], family.json.code])
    const list = await s.request('GET', `/api/access-codes/delivery/${delivery}`, { token: alice })
    assert.deepEqual(list.json.map((c: any) => c.id), [plain.json.id, family.json.id])
    assert.equal((await s.request('DELETE', `/api/access-codes/${plain.json.id}`, { token: alice })).status, 200)
    assert.equal((await s.request('GET', `/api/access-codes/delivery/${delivery}`, { token: alice })).json.length, 1)
  })

  test('a code keeps the ids of sections deleted since, so it never widens to the whole delivery', async () => {
    const { s, alice } = w
    const gone = (await s.seed({ sections: [{ delivery_id: delivery, name: 'Éphémère' }] })).sections[0]
    const code = (await s.request('POST', '/api/access-codes', { token: alice, body: { deliveryId: delivery, sectionIds: [gone] } })).json
    await s.request('DELETE', `/api/sections/${gone}`, { token: alice })
    const kept = (await s.request('GET', `/api/access-codes/delivery/${delivery}`, { token: alice })).json.find((c: any) => c.id === code.id)
    assert.deepEqual(kept.section_ids, [gone])
    const resent = await s.request('PUT', `/api/access-codes/${code.id}`, { token: alice, body: { label: 'x', freeDownloads: 0, sectionIds: [gone, sections[0]] } })
    assert.equal(resent.status, 200)
    assert.deepEqual(resent.json.section_ids, [gone, sections[0]])
  })

  test('activity of the whole delivery or of one code, newest first; scoping', async () => {
    const { s, alice, bob, photos } = w
    const code = (await s.request('POST', '/api/access-codes', { token: alice, body: { deliveryId: delivery } })).json
    await s.seed({ activity: [
      { delivery_id: delivery, event_type: 'page_view', code_id: code.id, created_at: '2025-06-20T10:00:00.000Z' },
      { delivery_id: delivery, event_type: 'image_view', photo_id: photos[0], code_id: code.id, created_at: '2025-06-20T11:00:00.000Z' },
      { delivery_id: delivery, event_type: 'download', photo_id: photos[1], created_at: '2025-06-20T12:00:00.000Z' },
    ] })
    const all = await s.request('GET', `/api/activity-log/delivery/${delivery}`, { token: alice })
    assert.deepEqual(all.json.map((a: any) => [a.event_type, a.photo_id]), [['download', photos[1]], ['image_view', photos[0]], ['page_view', null]])
    const one = await s.request('GET', `/api/activity-log/delivery/${delivery}?codeId=${encodeURIComponent(code.id)}`, { token: alice })
    assert.deepEqual(one.json.map((a: any) => [a.event_type, a.code_id]), [['image_view', code.id], ['page_view', code.id]])
    assert.equal((await s.request('GET', `/api/activity-log/delivery/${delivery}?codeId=nope`, { token: alice })).status, 404)
    for (const [method, path, body] of [
      ['GET', `/api/access-codes/delivery/${delivery}`, undefined], ['POST', '/api/access-codes', { deliveryId: delivery }],
      ['PUT', `/api/access-codes/${code.id}`, { label: 'x' }], ['DELETE', `/api/access-codes/${code.id}`, undefined],
      ['GET', `/api/activity-log/delivery/${delivery}`, undefined],
    ] as const) {
      assert.equal((await s.request(method, path, { token: bob, body })).status, 404, `${method} ${path}`)
    }
  })
})

describe('media lookup', () => {
  let w: World
  before(async () => (w = await world()))
  after(() => w.s.stop())

  test('the account\'s media among the ids, with signed thumbnails; another account\'s ids are left out', async () => {
    const { s, alice, photos, bobPhoto } = w
    const answer = await s.request('POST', '/api/photos/lookup', { token: alice, body: { ids: [photos[3], photos[0], bobPhoto, 'nope', photos[0]] } })
    assert.equal(answer.status, 200)
    assert.deepEqual(answer.json.photos.map((p: any) => p.id).sort(), [photos[0], photos[3]].sort())
    assert.deepEqual(Object.keys(answer.json.urls).sort(), [photos[0], photos[3]].sort())
    assert.ok(answer.json.urls[photos[0]].thumbUrl.startsWith(`${s.baseUrl}/files/${w.aliceId}/${photos[0]}/v1/thumb.jpg?`))
    assert.equal((await s.request('POST', '/api/photos/lookup', { token: alice, body: { ids: 'x' } })).status, 400)
    assert.equal((await s.request('POST', '/api/photos/lookup', { body: { ids: [] } })).status, 401)
  })

  test('bodies up to 4 MiB: some 90,000 ids in one request', async () => {
    const ids = Array.from({ length: 90_000 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`)
    ids.push(w.photos[1])
    const big = await w.s.request('POST', '/api/photos/lookup', { token: w.alice, body: { ids } })
    assert.equal(big.status, 200)
    assert.deepEqual(big.json.photos.map((p: any) => p.id), [w.photos[1]])
    const tooBig = await w.s.request('POST', '/api/photos/lookup', { token: w.alice, body: { ids: [...ids, ...ids] } })
    assert.equal(tooBig.status, 413)
  })
})

describe('data folders and the demo', () => {
  test('an older data folder gains the deliveries\' new columns, the new tables and its accounts\' high-definition products', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-old-'))
    try {
      const old = new Database(join(dir, 'vantel-standin.sqlite'))
      old.exec(`CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', slug TEXT UNIQUE,
          password_hash TEXT NOT NULL, watermark_config TEXT, public_s3_destination_id TEXT, created_at TEXT NOT NULL);
        CREATE TABLE deliveries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, session_id TEXT, name TEXT NOT NULL, slug TEXT,
          is_published INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
        INSERT INTO users(id, email, password_hash, created_at) VALUES ('u1', 'old@example.test', 'x', '2024-01-01');
        INSERT INTO deliveries(id, user_id, name, is_published, created_at) VALUES ('d1', 'u1', 'Ancienne', 1, '2024-01-02');`)
      old.close()
      const db = openDb(dir)
      const d = db.prepare('SELECT theme, access_mode, sales_mode, allow_downloads, free_downloads_default, freed_at FROM deliveries WHERE id = ?').get('d1')
      assert.deepEqual({ ...(d as object) }, { theme: 'modern', access_mode: 'code', sales_mode: 'shop', allow_downloads: 1, free_downloads_default: 0, freed_at: null })
      assert.deepEqual(db.prepare('SELECT user_id, is_hd_unit FROM products').all().map((r) => ({ ...(r as object) })), [{ user_id: 'u1', is_hd_unit: 1 }])
      assert.ok(db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'access_codes'").get())
      db.close()
      // Opening again changes nothing.
      const again = openDb(dir)
      assert.equal((again.prepare('SELECT COUNT(*) AS n FROM products').get() as { n: number }).n, 1)
      again.close()
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  test('the demo: catalogue and gallery first, then its sections, codes, orders and activity once the media are in', async () => {
    const s = await startTest({ demo: true })
    try {
      const token = s.demoToken!
      const products = (await s.request('GET', '/api/products', { token })).json
      assert.deepEqual(products.map((p: any) => [p.type, p.default_price_cents, p.active]),
        [['digital_unit', 1250, true], ['digital_pack', 9900, true], ['print', 800, true], ['print', 8900, false], ['mecene', 25000, true]])
      assert.deepEqual((await s.request('GET', '/api/connect/status', { token })).json, { configured: true, connected: false, chargesEnabled: false, livemode: false })
      const list = (await s.request('GET', '/api/deliveries', { token })).json
      const gallery = list.find((d: any) => d.name === 'Galerie du mariage')
      assert.deepEqual([gallery.theme, gallery.access_mode, gallery.is_published, gallery.code_count], ['wedding', 'code', true, 1])
      const draft = list.find((d: any) => d.access_mode === 'public')
      assert.deepEqual([draft.is_published, draft.session_name], [false, 'Portraits studio'])
      const offered = (await s.request('GET', `/api/deliveries/${gallery.id}/products`, { token })).json
      assert.ok(offered.some((p: any) => p.price_cents_override !== null))
      assert.ok(offered.some((p: any) => p.free_price))

      // The media arrive (the desktop import registers them), then the media step runs.
      const sessions = (await s.request('GET', '/api/sessions', { token })).json
      const wedding = sessions.find((x: any) => x.name === 'Mariage Claire & Hugo').id
      const studio = sessions.find((x: any) => x.name === 'Portraits studio').id
      await s.seed({ photos: [
        ...Array.from({ length: 8 }, (_, i) => ({ session_id: wedding, original_filename: `W${i}.JPG`, position: i })),
        { session_id: studio, original_filename: 'S0.JPG', position: 0 },
      ] })
      assert.deepEqual((await s.request('POST', '/api/demo/steps', { token })).json.ran, ['deliveries-media-1', 'shares-1'])
      const detail = (await s.request('GET', `/api/deliveries/${gallery.id}`, { token })).json
      assert.deepEqual(detail.sections.map((x: any) => [x.name, x.photo_ids.length]), [['Cérémonie', 5], ['Portraits', 3]])
      const codes = (await s.request('GET', `/api/access-codes/delivery/${gallery.id}`, { token })).json
      assert.deepEqual(codes.map((c: any) => [c.label, c.free_downloads, c.section_ids]),
        [['Famille Martin', 3, []], ['Témoins', 0, [detail.sections[0].id]]])
      const orders = (await s.request('GET', `/api/commerce/orders?deliveryId=${gallery.id}`, { token })).json
      assert.deepEqual(orders.map((o: any) => o.status).sort(), ['paid', 'pending'])
      const paid = orders.find((o: any) => o.status === 'paid')
      const lines = (await s.request('GET', `/api/commerce/orders/${paid.id}`, { token })).json.items
      assert.deepEqual(lines.map((i: any) => i.free_quota_applied), [false, true])
      const activity = (await s.request('GET', `/api/activity-log/delivery/${gallery.id}`, { token })).json
      assert.ok(activity.length >= 35 && activity.length <= 45, String(activity.length))
      assert.deepEqual([...new Set(activity.map((a: any) => a.code_id))].sort(), codes.map((c: any) => c.id).sort())
      assert.equal(new Set(DEMO_STEPS.map((x) => x.key)).size, DEMO_STEPS.length)
      assert.deepEqual(runDemoSteps(s.db, { mediaReady: true }), [])
    } finally {
      await s.stop()
    }
  })
})
