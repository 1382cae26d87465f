// Destinations, their keys, the managed storage on a real S3 server (s3rver
// from tests/s3, which must be installed) and the registration of
// imported items.
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { s3Request } from '../src/destinations.js'
import { needs } from './needs.js'
import { startTest, type Running } from './support.js'

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../..')
const s3Package = join(root, 'tests/s3/package.json')
const haveS3rver = existsSync(join(root, 'tests/s3/node_modules/s3rver'))

describe('destinations and registration', needs(haveS3rver ? null : 's3rver is not installed (npm ci in tests/s3)'), () => {
  let s: Running
  let s3: { close(): Promise<void> }
  let endpoint = ''
  let dir = ''
  let token = ''
  let other = ''
  let sessionId = ''

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vantel-s3rver-'))
    const S3rver = createRequire(s3Package)('s3rver')
    const server = new S3rver({ port: 0, address: '127.0.0.1', silent: true, directory: dir, vhostBuckets: false })
    const addr = await server.run()
    endpoint = `http://127.0.0.1:${addr.port}`
    s3 = server
    s = await startTest({ s3: { endpoint, bucket: 'vantel-managed', region: 'us-east-1', accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' } })
    const seeded = await s.seed({
      users: [{ email: 'a@x.test', password: 'pw-a-123456' }, { email: 'b@x.test', password: 'pw-b-123456' }],
      sessions: [{ user: 'a@x.test', name: 'Shoot' }],
    })
    token = seeded.users[0].token
    other = seeded.users[1].token
    sessionId = seeded.sessions[0]
  })
  after(async () => {
    await s?.stop()
    await s3?.close()
    rmSync(dir, { recursive: true, force: true })
  })

  test('create, list without secrets, keys of one, update keeping the key, delete', async () => {
    const body = { name: 'Local', endpoint, bucket: 'own', region: ' ', accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' }
    const made = await s.request('POST', '/api/s3-destinations', { token, body })
    assert.equal(made.status, 201)
    const id = made.json.id as string
    assert.equal((await s.request('POST', '/api/s3-destinations', { token, body: { ...body, secretAccessKey: '' } })).json.error, 'La clé secrète est requise.')
    assert.equal((await s.request('POST', '/api/s3-destinations', { token, body: { ...body, endpoint: 'file:///etc' } })).status, 400)
    const list = await s.request('GET', '/api/s3-destinations', { token })
    assert.deepEqual(list.json, [{ id, name: 'Local', endpoint, bucket: 'own', region: null, access_key_id: 'S3RVER', priority: 0, managed: false, quota_bytes: null }])
    assert.ok(!list.text.includes('secret'))
    const keys = await s.request('GET', `/api/s3-destinations/${id}`, { token })
    assert.deepEqual(keys.json, { name: 'Local', endpoint, bucket: 'own', region: null, access_key_id: 'S3RVER', secret_access_key: 'S3RVER' })
    assert.equal((await s.request('GET', `/api/s3-destinations/${id}`, { token: other })).status, 404)
    assert.equal((await s.request('GET', `/api/s3-destinations/${id}`)).status, 401)
    await s.request('PUT', `/api/s3-destinations/${id}`, { token, body: { name: 'Renamed', region: 'eu-west-1' } })
    const again = await s.request('GET', `/api/s3-destinations/${id}`, { token })
    assert.equal(again.json.name, 'Renamed')
    assert.equal(again.json.secret_access_key, 'S3RVER')
    assert.equal((await s.request('DELETE', `/api/s3-destinations/${id}`, { token })).status, 200)
    assert.deepEqual((await s.request('GET', '/api/s3-destinations', { token })).json, [])
  })

  test('the stored key is not kept in the clear', async () => {
    await s.request('POST', '/api/s3-destinations', { token, body: { name: 'K', endpoint, bucket: 'b', accessKeyId: 'ak', secretAccessKey: 'very-secret-value' } })
    const rows = s.db.prepare('SELECT * FROM s3_destinations').all()
    assert.ok(!JSON.stringify(rows).includes('very-secret-value'))
  })

  test('managed storage: one per account, a bucket on the S3 server, usage under the account prefix, destroyed', async () => {
    const made = await s.request('POST', '/api/s3-destinations/vantel', { token, body: {} })
    assert.equal(made.status, 201)
    assert.equal(made.json.managed, true)
    assert.equal(made.json.bucket, 'vantel-managed')
    assert.equal((await s.request('POST', '/api/s3-destinations/vantel', { token, body: {} })).status, 409)
    const me = await s.request('GET', '/api/auth/me', { token })
    const target = { endpoint, bucket: 'vantel-managed', region: 'us-east-1', accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' }
    assert.equal((await s3Request(target, 'PUT', `/${me.json.id}/x/v1/thumb.jpg`, Buffer.from('12345'))).status, 200)
    assert.equal((await s3Request(target, 'PUT', '/someone-else/y/v1/thumb.jpg', Buffer.from('1'))).status, 200)
    const usage = await s.request('GET', '/api/s3-destinations/vantel/usage', { token })
    assert.deepEqual(usage.json, { bytes: 5, objects: 1, quotaBytes: 5 * 1024 ** 3 })
    assert.equal((await s.request('DELETE', '/api/s3-destinations/vantel', { token })).status, 200)
    assert.equal((await s3Request(target, 'GET', `/${me.json.id}/x/v1/thumb.jpg`)).status, 404)
    assert.equal((await s3Request(target, 'GET', '/someone-else/y/v1/thumb.jpg')).status, 200)
  })

  test('destroying a managed storage whose items hold several files each empties it (s3rver fails such a batch once)', async () => {
    assert.equal((await s.request('POST', '/api/s3-destinations/vantel', { token, body: {} })).status, 201)
    const me = await s.request('GET', '/api/auth/me', { token })
    const target = { endpoint, bucket: 'vantel-managed', region: 'us-east-1', accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' }
    const keys = ['a/v1/thumb.jpg', 'a/v1/web.jpg', 'a/v1/preview.jpg', 'a/v1/original.jpg', 'b/v1/thumb.jpg', 'b/v1/web.jpg'].map((k) => `${me.json.id}/${k}`)
    for (const key of keys) assert.equal((await s3Request(target, 'PUT', `/${key}`, Buffer.from('x'))).status, 200)
    assert.equal((await s.request('DELETE', '/api/s3-destinations/vantel', { token })).status, 200)
    for (const key of keys) assert.equal((await s3Request(target, 'GET', `/${key}`)).status, 404, key)
    assert.ok(!(await s.request('GET', '/api/s3-destinations', { token })).json.some((d: { managed: boolean }) => d.managed))
  })

  test('the public-gallery destination: only null or one of the account\'s own; cleared when its destination goes', async () => {
    const body = { name: 'Public', endpoint, bucket: 'pub', accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' }
    const mine = (await s.request('POST', '/api/s3-destinations', { token, body })).json.id as string
    const theirs = (await s.request('POST', '/api/s3-destinations', { token: other, body })).json.id as string
    const choose = (t: string, id: unknown) => s.request('PUT', '/api/auth/me', { token: t, body: { publicS3DestinationId: id } })
    const chosen = async (t: string) => (await s.request('GET', '/api/auth/me', { token: t })).json.public_s3_destination_id

    assert.equal((await choose(token, mine)).json.public_s3_destination_id, mine)
    // Another account's destination, an unknown id or anything but a text is refused and changes nothing.
    for (const bad of [theirs, 'no-such-destination', 42, '']) {
      const refused = await choose(token, bad)
      assert.deepEqual([refused.status, refused.json.error], [400, 'Destination invalide'], String(bad))
    }
    assert.equal(await chosen(token), mine)
    assert.equal((await choose(other, theirs)).status, 200)

    // Deleting it clears the choice of its own account only.
    await s.request('DELETE', `/api/s3-destinations/${mine}`, { token })
    assert.equal(await chosen(token), null)
    assert.equal(await chosen(other), theirs)

    // The managed storage, destroyed, is cleared too; null is always accepted.
    const managed = (await s.request('POST', '/api/s3-destinations/vantel', { token, body: {} })).json.id as string
    assert.equal((await choose(token, managed)).status, 200)
    assert.equal((await s.request('DELETE', '/api/s3-destinations/vantel', { token })).status, 200)
    assert.equal(await chosen(token), null)
    assert.equal((await choose(token, null)).status, 200)
    await s.request('DELETE', `/api/s3-destinations/${theirs}`, { token: other })
  })

  test('register: records in the session with their camera data; a foreign session, a bad id, a second time refused', async () => {
    const id = '3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8'
    const photo = {
      id, originalFilename: 'IMG_1.JPG', format: 'jpg', width: 40, height: 30, fileSizeBytes: 1234, mediaType: 'photo',
      durationMs: null, videoRenditions: null, exif: { cameraMake: 'Canon', iso: '400', gpsLat: 45.5, dateTaken: '2025-06-14T10:00:00' },
    }
    const ok = await s.request('POST', '/api/photos/register', { token, body: { sessionId, photos: [photo] } })
    assert.equal(ok.status, 200)
    const session = await s.request('GET', `/api/sessions/${sessionId}`, { token })
    assert.equal(session.json.photo_count, 1)
    assert.equal(session.json.total_size_bytes, 1234)
    const row = s.db.prepare('SELECT * FROM photos WHERE id = ?').get(id) as Record<string, unknown>
    assert.equal(row.camera_make, 'Canon')
    assert.equal(row.gps_lat, 45.5)
    assert.equal(row.version, 1)
    assert.equal((await s.request('POST', '/api/photos/register', { token: other, body: { sessionId, photos: [{ ...photo, id: id.replace('3f', '4f') }] } })).status, 404)
    assert.equal((await s.request('POST', '/api/photos/register', { token, body: { sessionId, photos: [{ ...photo, id: '../x' }] } })).status, 400)
    assert.equal((await s.request('POST', '/api/photos/register', { token, body: { sessionId, photos: [photo] } })).status, 409)
  })
})
