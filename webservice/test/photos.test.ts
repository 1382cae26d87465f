// The media record lists, their signed addresses and the library's changes.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openDb } from '../src/db.js'
import { startTest, type Running } from './support.js'

describe('media records', () => {
  let s: Running
  let alice = ''
  let bob = ''
  let first = ''
  let second = ''
  let bobs = ''
  let photos: string[] = []

  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [{ email: 'a@x.test', password: 'pw-a-123456' }, { email: 'b@x.test', password: 'pw-b-123456' }],
      sessions: [
        { user: 'a@x.test', name: 'Un', created_at: '2025-01-01T00:00:00.000Z' },
        { user: 'a@x.test', name: 'Deux', created_at: '2025-02-01T00:00:00.000Z' },
        { user: 'b@x.test', name: 'Autre' },
      ],
    })
    alice = seeded.users[0].token
    bob = seeded.users[1].token
    ;[first, second, bobs] = seeded.sessions
    photos = (await s.seed({
      photos: [
        { session_id: second, format: 'mp4', media_type: 'video', video_renditions: '[720,1080]', file_size_bytes: 900, position: 0 },
        { session_id: first, format: 'jpg', version: 3, file_size_bytes: 100, position: 1 },
        { session_id: first, format: 'cr3', file_size_bytes: 200, position: 0 },
        { session_id: first, is_trashed: true, position: 2 },
        { session_id: bobs },
      ],
    })).photos
  })
  after(() => s.stop())

  test('/api/photos/all: the live items of the account, by session, in display order, with the fields the analysis reads', async () => {
    const all = await s.request('GET', '/api/photos/all', { token: alice })
    assert.equal(all.status, 200)
    assert.deepEqual(all.json.map((p: any) => p.id), [photos[2], photos[1], photos[0]])
    const video = all.json[2]
    assert.equal(video.session_id, second)
    assert.equal(video.media_type, 'video')
    assert.equal(video.video_renditions, '[720,1080]')
    assert.equal(video.file_size_bytes, 900)
    assert.equal(all.json[1].version, 3)
    assert.equal(all.json[1].is_trashed, false)
    assert.deepEqual((await s.request('GET', '/api/photos/all', { token: bob })).json.map((p: any) => p.id), [photos[4]])
    assert.equal((await s.request('GET', '/api/photos/all')).status, 401)
  })

  test('/api/photos/session/{id}: live items by position, trashed ones on request, another account’s session is not found', async () => {
    const live = await s.request('GET', `/api/photos/session/${first}`, { token: alice })
    assert.equal(live.status, 200)
    assert.deepEqual(live.json.map((p: any) => [p.id, p.format, p.file_size_bytes]), [[photos[2], 'cr3', 200], [photos[1], 'jpg', 100]])
    const trash = await s.request('GET', `/api/photos/session/${first}?trashed=true`, { token: alice })
    assert.deepEqual(trash.json.map((p: any) => [p.id, p.is_trashed]), [[photos[3], true]])
    const foreign = await s.request('GET', `/api/photos/session/${bobs}`, { token: alice })
    assert.equal(foreign.status, 404)
    assert.deepEqual(foreign.json, { error: 'Séance introuvable' })
    assert.equal((await s.request('GET', `/api/photos/session/${first}`)).status, 401)
  })
})

describe('media changes and signed addresses', () => {
  let s: Running
  let alice = ''
  let bob = ''
  let userA = ''
  let shoot = ''
  let other = ''
  let guarded = ''
  let bobs = ''
  let ids: string[] = []
  let bobPhoto = ''

  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [{ email: 'c@x.test', password: 'pw-c-123456' }, { email: 'd@x.test', password: 'pw-d-123456' }],
      sessions: [
        { user: 'c@x.test', name: 'Shoot' },
        { user: 'c@x.test', name: 'Autre' },
        { user: 'c@x.test', name: 'Protégée', delete_protected: true },
        { user: 'd@x.test', name: 'Chez Bob' },
      ],
    })
    alice = seeded.users[0].token
    userA = seeded.users[0].id
    bob = seeded.users[1].token
    ;[shoot, other, guarded, bobs] = seeded.sessions
    ids = (await s.seed({
      photos: [
        { session_id: shoot, version: 2, title: 'Premier regard', date_taken: '2025:06:14 15:02:11', camera_make: 'Canon',
          camera_model: 'EOS R5', lens_model: 'RF 50mm', shutter_speed: '1/250', aperture: 'f/2.8', iso: '400',
          focal_length: '50 mm', gps_lat: 45.9, gps_lon: 6.1, sync_state: 'synced' },
        { session_id: shoot, media_type: 'video', format: 'mp4', video_renditions: '360,1080' },
        { session_id: shoot, is_trashed: true },
        { session_id: shoot, is_trashed: true },
        { session_id: other },
        { session_id: guarded, is_trashed: true },
      ],
    })).photos
    bobPhoto = (await s.seed({ photos: [{ session_id: bobs }] })).photos[0]
  })
  after(() => s.stop())

  const list = async (session: string, trashed = false) =>
    (await s.request('GET', `/api/photos/session/${session}${trashed ? '?trashed=true' : ''}`, { token: alice })).json as any[]
  const keyOf = (url: string) => decodeURIComponent(new URL(url).pathname.replace(/^\/files\//, ''))

  test('the seed takes the title, capture date, camera data and sync state; sync_state is sent only when set', async () => {
    const [first, second] = await list(shoot)
    assert.deepEqual(
      [first.title, first.date_taken, first.camera_make, first.camera_model, first.lens_model, first.shutter_speed,
        first.aperture, first.iso, first.focal_length, first.gps_lat, first.gps_lon, first.sync_state],
      ['Premier regard', '2025:06:14 15:02:11', 'Canon', 'EOS R5', 'RF 50mm', '1/250', 'f/2.8', '400', '50 mm', 45.9, 6.1, 'synced'],
    )
    assert.equal('sync_state' in second, false)
  })

  test('urls: signed addresses of each item under {user}/{id}/v{version}/{file}, a stream per recorded rendition', async () => {
    const a = await s.request('GET', `/api/photos/session/${shoot}/urls`, { token: alice })
    assert.equal(a.status, 200)
    assert.deepEqual(Object.keys(a.json.urls).sort(), [ids[0], ids[1]].sort())
    const photo = a.json.urls[ids[0]]
    assert.deepEqual(Object.keys(photo).sort(), ['previewUrl', 'thumbUrl', 'webUrl'])
    assert.equal(keyOf(photo.thumbUrl), `${userA}/${ids[0]}/v2/thumb.jpg`)
    assert.equal(keyOf(photo.previewUrl), `${userA}/${ids[0]}/v2/preview.jpg`)
    assert.equal(keyOf(photo.webUrl), `${userA}/${ids[0]}/v2/web.jpg`)
    const video = a.json.urls[ids[1]]
    assert.deepEqual(Object.keys(video.videoUrls), ['360', '1080'])
    assert.equal(keyOf(video.videoUrls['1080']), `${userA}/${ids[1]}/v1/video_1080.mp4`)
    // The address is the signer's own: accepted (no storage behind it here), and refused once altered.
    const url = new URL(photo.thumbUrl)
    assert.equal((await s.request('GET', url.pathname + url.search)).status, 404)
    url.searchParams.set('sig', '0'.repeat(64))
    assert.equal((await s.request('GET', url.pathname + url.search)).status, 403)

    const trash = await s.request('GET', `/api/photos/session/${shoot}/urls?trashed=true`, { token: alice })
    assert.deepEqual(Object.keys(trash.json.urls).sort(), [ids[2], ids[3]].sort())
    assert.equal((await s.request('GET', `/api/photos/session/${bobs}/urls`, { token: alice })).status, 404)
    assert.equal((await s.request('GET', `/api/photos/session/${shoot}/urls`)).status, 401)
  })

  test('PUT: trash, title and renditions; wrong types answer 400, another account’s item 404', async () => {
    const put = (id: string, body: unknown, token = alice) => s.request('PUT', `/api/photos/${id}`, { token, body })
    const trashed = await put(ids[4], { isTrashed: true })
    assert.equal(trashed.status, 200)
    assert.equal(trashed.json.is_trashed, true)
    assert.deepEqual((await list(other, true)).map((p) => p.id), [ids[4]])
    assert.equal((await put(ids[4], { isTrashed: false })).json.is_trashed, false)

    assert.equal((await put(ids[4], { title: '  Le bouquet  ' })).json.title, 'Le bouquet')
    assert.equal((await put(ids[4], { title: '😀'.repeat(127) + 'a' })).status, 200)
    assert.equal((await put(ids[4], { title: 'é'.repeat(256) })).status, 400)
    assert.equal((await put(ids[4], { title: null })).json.title, null)
    assert.equal((await put(ids[1], { videoRenditions: [1080, 360, 720] })).json.video_renditions, '360,720,1080')
    assert.equal((await put(ids[4], { syncState: 'synced' })).json.sync_state, 'synced')

    for (const body of [{ isTrashed: 'yes' }, { title: 5 }, { videoRenditions: [0] }, { videoRenditions: '720' }, {}, []]) {
      const a = await put(ids[4], body)
      assert.equal(a.status, 400, JSON.stringify(body))
      assert.equal(typeof a.json.error, 'string')
    }
    assert.equal((await put(bobPhoto, { isTrashed: true })).status, 404)
    assert.equal((await put(ids[4], { isTrashed: true }, bob)).status, 404)
    assert.equal((await s.request('PUT', `/api/photos/${ids[4]}`, { body: { isTrashed: true } })).status, 401)
  })

  test('move: the account’s items only, appended to the target in the order given; a foreign target is not found', async () => {
    const before = (await list(shoot)).map((p) => p.id)
    const a = await s.request('POST', '/api/photos/move', { token: alice, body: { photoIds: [ids[4], bobPhoto, 'nope', ids[0]], sessionId: shoot } })
    assert.equal(a.status, 200)
    assert.deepEqual(a.json, { moved: 1 })
    assert.deepEqual((await list(shoot)).map((p) => p.id), [...before, ids[4]])
    assert.deepEqual(await list(other), [])
    const back = await s.request('POST', '/api/photos/move', { token: alice, body: { photoIds: [ids[4]], sessionId: other } })
    assert.deepEqual(back.json, { moved: 1 })
    assert.equal((await s.request('POST', '/api/photos/move', { token: alice, body: { photoIds: [ids[4]], sessionId: bobs } })).status, 404)
    assert.equal((await s.request('POST', '/api/photos/move', { token: alice, body: { photoIds: 'x', sessionId: other } })).status, 400)
    assert.deepEqual((await s.request('GET', `/api/photos/session/${bobs}`, { token: bob })).json.map((p: any) => p.id), [bobPhoto])
  })

  test('emptying a trash: the trashed records go with their ids, a protected session refuses with 409', async () => {
    const a = await s.request('DELETE', `/api/photos/session/${shoot}/trash`, { token: alice })
    assert.equal(a.status, 200)
    assert.equal(a.json.removed, 2)
    assert.deepEqual(a.json.ids.sort(), [ids[2], ids[3]].sort())
    assert.deepEqual(await list(shoot, true), [])
    assert.equal((await list(shoot)).length, 2)
    const refused = await s.request('DELETE', `/api/photos/session/${guarded}/trash`, { token: alice })
    assert.equal(refused.status, 409)
    assert.deepEqual(refused.json, { error: 'Cette séance est protégée contre la suppression' })
    assert.equal((await list(guarded, true)).length, 1)
    assert.equal((await s.request('DELETE', `/api/photos/session/${bobs}/trash`, { token: alice })).status, 404)
  })
})

describe('older data folders', () => {
  test('the sync_state column is added when a folder without it opens', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-old-'))
    try {
      const old = openDb(dir)
      old.exec('ALTER TABLE photos DROP COLUMN sync_state')
      old.close()
      const db = openDb(dir)
      const cols = (db.prepare('PRAGMA table_info(photos)').all() as { name: string }[]).map((c) => c.name)
      assert.ok(cols.includes('sync_state'))
      db.close()
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})
