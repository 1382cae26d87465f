import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { get, startTest, type Running } from './support.js'

const ALICE = { email: 'alice@example.test', password: 'correct horse', name: 'Alice Martin', slug: 'alice' }
const BOB = { email: 'bob@example.test', password: 'battery staple', name: 'Bob' }
const USER_KEYS = ['id', 'name', 'email', 'slug', 'watermark_config', 'public_s3_destination_id']
const SESSION_KEYS = ['id', 'name', 'type', 'shoot_date', 'created_at', 'location', 'client_id', 'photo_count',
  'video_count', 'total_size_bytes', 'delete_protected', 'local_state']

describe('start', () => {
  test('prints its base address on one line once listening', async () => {
    const main = fileURLToPath(new URL('../../../main.js', import.meta.url))
    const data = (await import('node:fs')).mkdtempSync('/tmp/vantel-standin-main-')
    const child = spawn(process.execPath, [main, '--port', '0', '--data', data, '--test'], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let out = ''
        child.stdout.on('data', (c) => {
          out += c
          if (out.includes('\n')) resolve(out.split('\n')[0])
        })
        child.on('exit', (code) => reject(new Error(`exited ${code}`)))
      })
      const info = JSON.parse(line)
      assert.match(info.baseUrl, /^https:\/\/127\.0\.0\.1:\d+$/)
      const { readFileSync } = await import('node:fs')
      const a = await get(`${info.baseUrl}/api/auth/me`, readFileSync(info.caFile))
      assert.equal(a.status, 401)
    } finally {
      child.kill('SIGTERM')
      ;(await import('node:fs')).rmSync(data, { recursive: true, force: true })
    }
  })
})

describe('contract', () => {
  let s: Running
  let alice: { id: string; token: string }
  let bob: { id: string; token: string }
  let s3: http.Server
  const s3Requests: { url: string; auth: boolean; range?: string }[] = []

  before(async () => {
    s3 = http.createServer((req, res) => {
      s3Requests.push({ url: req.url ?? '', auth: /^AWS4-HMAC-SHA256 /.test(req.headers.authorization ?? ''), range: req.headers.range })
      if (req.url?.endsWith('/thumb.jpg')) {
        res.writeHead(200, { 'Content-Type': 'image/jpeg', 'Content-Length': 4 })
        res.end(Buffer.from([0xff, 0xd8, 0xff, 0xd9]))
      } else {
        res.writeHead(404, { 'Content-Type': 'application/xml' })
        res.end('<Error><Code>NoSuchKey</Code></Error>')
      }
    })
    await new Promise<void>((r) => s3.listen(0, '127.0.0.1', () => r()))
    const endpoint = `http://127.0.0.1:${(s3.address() as AddressInfo).port}`
    s = await startTest({ s3: { endpoint, bucket: 'managed', region: 'us-east-1', accessKeyId: 'k', secretAccessKey: 's' } })
    const seeded = await s.seed({ users: [ALICE, BOB] })
    alice = seeded.users[0]
    bob = seeded.users[1]
  })
  after(async () => {
    await s.stop()
    s3.close()
  })

  test('login refuses wrong credentials with 401 and an error text', async () => {
    const wrong = await s.request('POST', '/api/auth/login', { body: { email: ALICE.email, password: 'nope' } })
    assert.equal(wrong.status, 401)
    assert.deepEqual(wrong.json, { error: 'Identifiants invalides' })
    const unknown = await s.request('POST', '/api/auth/login', { body: { email: 'x@y.test', password: 'nope' } })
    assert.equal(unknown.status, 401)
    const missing = await s.request('POST', '/api/auth/login', { body: { email: ALICE.email } })
    assert.equal(missing.status, 400)
    assert.equal(typeof missing.json.error, 'string')
    const notJson = await s.request('POST', '/api/auth/login', { body: 'email=a' })
    assert.equal(notJson.status, 400)
  })

  test('login answers a token and the user; the token opens /api/auth/me', async () => {
    const ok = await s.request('POST', '/api/auth/login', { body: { email: ' ALICE@example.test ', password: ALICE.password } })
    assert.equal(ok.status, 200)
    assert.match(ok.headers['content-type'] as string, /^application\/json/)
    assert.equal(typeof ok.json.token, 'string')
    assert.deepEqual(Object.keys(ok.json.user), USER_KEYS)
    const me = await s.request('GET', '/api/auth/me', { token: ok.json.token })
    assert.equal(me.status, 200)
    assert.deepEqual(me.json, { id: alice.id, name: ALICE.name, email: ALICE.email, slug: 'alice', watermark_config: null, public_s3_destination_id: null })
    assert.equal(typeof me.json.id, 'string')
  })

  test('a missing, malformed or unknown token is refused with 401', async () => {
    for (const headers of [{}, { Authorization: 'Basic abc' }, { Authorization: 'Bearer not-a-token' }] as Record<string, string>[]) {
      for (const path of ['/api/auth/me', '/api/sessions', '/api/sessions/covers']) {
        const a = await s.request('GET', path, { headers })
        assert.equal(a.status, 401, `${path} ${JSON.stringify(headers)}`)
        assert.equal(typeof a.json.error, 'string')
      }
    }
  })

  test('profile update keeps the watermark and refuses a malformed one', async () => {
    const wm = { enabled: true, text: '© Alice', font: 'inter', color: '#ffffff', opacity: 0.5, sizePercent: 4, position: 'bottom-right' }
    const put = await s.request('PUT', '/api/auth/me', { token: alice.token, body: { watermarkConfig: wm } })
    assert.equal(put.status, 200)
    assert.deepEqual(put.json.watermark_config, wm)
    const bad = await s.request('PUT', '/api/auth/me', { token: alice.token, body: { watermarkConfig: { color: 'red' } } })
    assert.equal(bad.status, 400)
    const me = await s.request('GET', '/api/auth/me', { token: alice.token })
    assert.deepEqual(me.json.watermark_config, wm)
  })

  test('sessions: create, list, update, delete', async () => {
    const created = await s.request('POST', '/api/sessions', {
      token: alice.token,
      body: { name: '  Mariage Léa  ', type: 'mariage', shootDate: '2025-01-05', location: ' Lyon ', clientId: null },
    })
    assert.equal(created.status, 201)
    assert.deepEqual(Object.keys(created.json), SESSION_KEYS)
    const id = created.json.id
    assert.equal(typeof id, 'string')
    assert.equal(created.json.name, 'Mariage Léa')
    assert.equal(created.json.location, 'Lyon')
    assert.equal(created.json.shoot_date, '2025-01-05')
    assert.equal(created.json.delete_protected, false)
    assert.equal(created.json.local_state, 'local')

    const list = await s.request('GET', '/api/sessions', { token: alice.token })
    assert.equal(list.status, 200)
    assert.ok(Array.isArray(list.json))
    assert.ok(list.json.some((x: any) => x.id === id))
    const other = await s.request('GET', '/api/sessions', { token: bob.token })
    assert.ok(!other.json.some((x: any) => x.id === id), 'another account never sees the session')

    const put = await s.request('PUT', `/api/sessions/${id}`, { token: alice.token, body: { deleteProtected: true, localState: 'cloud' } })
    assert.equal(put.status, 200)
    assert.equal(put.json.delete_protected, true)
    assert.equal(put.json.local_state, 'cloud')
    assert.equal(put.json.name, 'Mariage Léa')

    for (const patch of [{ name: '  ' }, { shootDate: '2025-02-30' }, { localState: 'moon' }, { deleteProtected: 'yes' }]) {
      const bad = await s.request('PUT', `/api/sessions/${id}`, { token: alice.token, body: patch })
      assert.equal(bad.status, 400, JSON.stringify(patch))
      assert.equal(typeof bad.json.error, 'string')
    }
    const protectedDelete = await s.request('DELETE', `/api/sessions/${id}`, { token: alice.token })
    assert.equal(protectedDelete.status, 409)
    assert.equal(typeof protectedDelete.json.error, 'string')

    const bobPut = await s.request('PUT', `/api/sessions/${id}`, { token: bob.token, body: { deleteProtected: false } })
    assert.equal(bobPut.status, 404)
    assert.deepEqual(bobPut.json, { error: 'Séance introuvable' })

    await s.request('PUT', `/api/sessions/${id}`, { token: alice.token, body: { deleteProtected: false } })
    const del = await s.request('DELETE', `/api/sessions/${id}`, { token: alice.token })
    assert.equal(del.status, 200)
    const again = await s.request('DELETE', `/api/sessions/${id}`, { token: alice.token })
    assert.equal(again.status, 404)
  })

  test('a session without a name is refused', async () => {
    const a = await s.request('POST', '/api/sessions', { token: alice.token, body: { type: 'autre' } })
    assert.equal(a.status, 400)
    assert.deepEqual(a.json, { error: 'Le nom de la séance est requis' })
  })

  test('counts include videos; covers are signed addresses that expire', async () => {
    const seeded = await s.seed({
      sessions: [{ user: ALICE.email, name: 'Avec photos', shoot_date: '2025-03-09' }, { user: ALICE.email, name: 'Vide' }],
    })
    const [withPhotos] = seeded.sessions
    const photos = await s.seed({
      photos: [
        { session_id: withPhotos, file_size_bytes: 1000 },
        { session_id: withPhotos, file_size_bytes: 2000, media_type: 'video' },
        { session_id: withPhotos, file_size_bytes: 3000 },
        { session_id: withPhotos, file_size_bytes: 4000, is_trashed: true },
      ],
    })
    const list = await s.request('GET', '/api/sessions', { token: alice.token })
    const rec = list.json.find((x: any) => x.id === withPhotos)
    assert.equal(rec.photo_count, 3)
    assert.equal(rec.video_count, 1)
    assert.equal(rec.total_size_bytes, 6000)

    const covers = await s.request('GET', '/api/sessions/covers?count=2', { token: alice.token })
    assert.equal(covers.status, 200)
    const mine = covers.json.covers[withPhotos]
    assert.deepEqual(mine.map((c: any) => c.id), photos.photos.slice(0, 2))
    assert.equal(covers.json.covers[seeded.sessions[1]], undefined)
    const url = new URL(mine[0].thumbUrl)
    assert.equal(url.origin, s.baseUrl)
    assert.equal(url.pathname, `/files/${alice.id}/${photos.photos[0]}/v1/thumb.jpg`)

    const bobCovers = await s.request('GET', '/api/sessions/covers', { token: bob.token })
    assert.deepEqual(bobCovers.json, { covers: {} })
    const badCount = await s.request('GET', '/api/sessions/covers?count=abc', { token: alice.token })
    assert.equal(badCount.status, 400)

    const image = await s.request('GET', url.pathname + url.search)
    assert.equal(image.status, 200)
    assert.equal(image.headers['content-type'], 'image/jpeg')
    const last = s3Requests[s3Requests.length - 1]
    assert.equal(last.url, `/managed/${alice.id}/${photos.photos[0]}/v1/thumb.jpg`)
    assert.ok(last.auth, 'the storage request is signed')

    const ranged = await s.request('GET', url.pathname + url.search, { headers: { Range: 'bytes=0-1' } })
    assert.equal(ranged.status, 200)
    assert.equal(s3Requests[s3Requests.length - 1].range, 'bytes=0-1', 'Range reaches the storage')

    const tampered = await s.request('GET', url.pathname.replace('thumb', 'preview') + url.search)
    assert.equal(tampered.status, 403)
    const unsigned = await s.request('GET', url.pathname)
    assert.equal(unsigned.status, 403)

    const expired = (await s.request('POST', '/__test/sign', { body: { key: `${alice.id}/x/v1/thumb.jpg`, ttl: -5 } })).json.url
    const e = new URL(expired)
    const gone = await s.request('GET', e.pathname + e.search)
    assert.equal(gone.status, 403)
    assert.deepEqual(gone.json, { error: 'Adresse expirée' })

    const missingKey = (await s.request('POST', '/__test/sign', { body: { key: `${alice.id}/x/v1/web.jpg` } })).json.url
    const m = new URL(missingKey)
    assert.equal((await s.request('GET', m.pathname + m.search)).status, 404)
  })

  test('CORS: preflight from the application origin, nothing for another origin', async () => {
    const pre = await s.request('OPTIONS', '/api/sessions', {
      headers: { Origin: 'vantel2-app://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization, content-type' },
    })
    assert.equal(pre.status, 204)
    assert.equal(pre.headers['access-control-allow-origin'], 'vantel2-app://localhost')
    assert.match(pre.headers['access-control-allow-headers'] as string, /Authorization/)
    assert.match(pre.headers['access-control-allow-headers'] as string, /Content-Type/)
    assert.match(pre.headers['access-control-allow-methods'] as string, /PUT/)
    const real = await s.request('GET', '/api/sessions', { token: alice.token, headers: { Origin: 'vantel2-app://localhost' } })
    assert.equal(real.headers['access-control-allow-origin'], 'vantel2-app://localhost')
    const evil = await s.request('OPTIONS', '/api/sessions', { headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'GET' } })
    assert.equal(evil.status, 403)
    assert.equal(evil.headers['access-control-allow-origin'], undefined)
  })

  test('faults script a status, a body and a delay; the log records each request', async () => {
    await s.request('DELETE', '/__test/requests')
    await s.request('POST', '/__test/fault', { body: { method: 'GET', path: '/api/sessions', status: 503, body: { error: 'Maintenance' }, times: 1 } })
    const failed = await s.request('GET', '/api/sessions', { token: alice.token })
    assert.equal(failed.status, 503)
    assert.deepEqual(failed.json, { error: 'Maintenance' })
    const next = await s.request('GET', '/api/sessions', { token: alice.token })
    assert.equal(next.status, 200)

    await s.request('POST', '/__test/fault', { body: { path: '/api/auth/me', delayMs: 150, times: 1 } })
    const t0 = Date.now()
    const slow = await s.request('GET', '/api/auth/me', { token: alice.token })
    assert.equal(slow.status, 200)
    assert.ok(Date.now() - t0 >= 140)

    await s.request('POST', '/api/auth/login', { body: { email: ALICE.email, password: ALICE.password } })
    const log = (await s.request('GET', '/__test/requests')).json
    assert.deepEqual(log.map((r: any) => [r.method, r.path, r.status]), [
      ['GET', '/api/sessions', 503],
      ['GET', '/api/sessions', 200],
      ['GET', '/api/auth/me', 200],
      ['POST', '/api/auth/login', 200],
    ])
    assert.equal(log[0].authorization, 'Bearer ***')
    assert.equal(log[0].tokenSha256, createHash('sha256').update(alice.token).digest('hex'))
    assert.ok(!log[3].body.includes(ALICE.password), 'passwords never reach the log')
    await s.request('DELETE', '/__test/fault')
  })

  test('the log masks secret keys, tokens, signatures and every Authorization header', async () => {
    await s.request('DELETE', '/__test/requests')
    const secrets = ['pw-1234', 'SECRET/key+1', 'tok-abcdef', 'sig-0099', 'basic-creds', alice.token]
    await s.request('POST', '/api/nothing-here?token=tok-abcdef&sig=sig-0099&keep=visible', {
      body: {
        password: 'pw-1234',
        destination: { endpoint: 'http://127.0.0.1:9', secretAccessKey: 'SECRET/key+1', accessKeyId: 'AKID' },
        items: [{ access_token: 'tok-abcdef' }],
      },
      token: alice.token,
    })
    await s.request('POST', '/api/nothing-here', {
      headers: { Authorization: 'Basic basic-creds', 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'secret_access_key=SECRET%2Fkey%2B1&name=visible',
    })
    await s.request('POST', '/api/nothing-here', { body: '{"secretAccessKey": "SECRET/key+1", "cut": "vis' })
    const log = (await s.request('GET', '/__test/requests')).json
    assert.equal(log.length, 3)
    const text = JSON.stringify(log)
    for (const secret of secrets) assert.ok(!text.includes(secret), `${secret} never reaches the log`)
    assert.deepEqual(JSON.parse(log[0].body), {
      password: '***',
      destination: { endpoint: 'http://127.0.0.1:9', secretAccessKey: '***', accessKeyId: 'AKID' },
      items: [{ access_token: '***' }],
    })
    assert.equal(log[0].query, '?token=***&sig=***&keep=visible')
    assert.equal(log[0].authorization, 'Bearer ***')
    assert.equal(log[1].authorization, 'Basic ***')
    assert.equal(log[1].tokenSha256, null)
    assert.equal(log[1].body, 'secret_access_key=***&name=visible')
    assert.equal(log[2].body, '{"secretAccessKey": "***", "cut": "vis')
  })

  test('a fault given a token hits only the requests carrying it', async () => {
    await s.request('POST', '/__test/fault', { body: { path: '/api/auth/me', status: 500, times: 1, token: alice.token } })
    assert.equal((await s.request('GET', '/api/auth/me', { token: bob.token })).status, 200)
    assert.equal((await s.request('GET', '/api/auth/me')).status, 401)
    assert.equal((await s.request('GET', '/api/auth/me', { token: alice.token })).status, 500)
    assert.equal((await s.request('GET', '/api/auth/me', { token: alice.token })).status, 200)
  })

  test('unknown paths answer 404 with an error text', async () => {
    const a = await s.request('GET', '/api/nothing-here', { token: alice.token })
    assert.equal(a.status, 404)
    assert.equal(typeof a.json.error, 'string')
  })
})

describe('the interface under /app/', () => {
  test('config.json names the stand-in; nothing outside the folder is served', async () => {
    const { mkdtempSync, writeFileSync, mkdirSync } = await import('node:fs')
    const web = mkdtempSync('/tmp/vantel-web-')
    mkdirSync(`${web}/dist`)
    writeFileSync(`${web}/dist/index.html`, '<!doctype html><title>Vantel2</title>')
    writeFileSync(`${web}/secret.txt`, 'hidden')
    const s = await startTest({ webDir: `${web}/dist` })
    try {
      const cfg = await s.request('GET', '/app/config.json')
      assert.deepEqual(cfg.json, { apiBase: s.baseUrl })
      const index = await s.request('GET', '/app/')
      assert.match(index.text, /<title>Vantel2<\/title>/)
      const fallback = await s.request('GET', '/app/some/deep/path')
      assert.match(fallback.text, /Vantel2/)
      for (const path of ['/app/..%2Fsecret.txt', '/app/%2e%2e/secret.txt', '/app/..%2f..%2fsecret.txt']) {
        const a = await s.request('GET', path)
        assert.ok(!a.text.includes('hidden'), path)
      }
    } finally {
      await s.stop()
      ;(await import('node:fs')).rmSync(web, { recursive: true, force: true })
    }
  })
})

describe('without test mode', () => {
  test('the test endpoints do not exist', async () => {
    const s = await startTest({ test: false })
    try {
      const a = await s.request('POST', '/__test/seed', { body: { users: [ALICE] } })
      assert.equal(a.status, 404)
    } finally {
      await s.stop()
    }
  })
})

describe('clients and deliveries', () => {
  let s: Running
  before(async () => (s = await startTest()))
  after(async () => s.stop())

  test('each account lists only its own clients and deliveries, with the session name', async () => {
    const seed = await s.seed({
      users: [{ email: 'c1@example.test', password: 'pw' }, { email: 'c2@example.test', password: 'pw' }],
      clients: [{ user: 'c1@example.test', name: 'Zoé', email: 'zoe@example.test' }, { user: 'c1@example.test', name: 'albert' },
        { user: 'c2@example.test', name: 'Autre' }],
      sessions: [{ user: 'c1@example.test', name: 'Mariage' }],
    })
    const [a, b] = seed.users
    await s.seed({ deliveries: [{ user: a.id, name: 'Galerie', session_id: seed.sessions[0], is_published: true },
      { user: b.id, name: 'Secrète' }] })
    const clients = await s.request('GET', '/api/clients', { token: a.token })
    assert.equal(clients.status, 200)
    assert.deepEqual(clients.json.map((c: any) => [c.name, c.email]), [['albert', null], ['Zoé', 'zoe@example.test']])
    assert.equal(typeof clients.json[0].id, 'string')
    const deliveries = await s.request('GET', '/api/deliveries', { token: a.token })
    assert.equal(deliveries.status, 200)
    assert.deepEqual(deliveries.json.map((d: any) => [d.name, d.session_id, d.session_name, d.is_published]),
      [['Galerie', seed.sessions[0], 'Mariage', true]])
    assert.equal((await s.request('GET', '/api/clients')).status, 401)
    assert.equal((await s.request('GET', '/api/deliveries', { token: 'nope' })).status, 401)
  })

  test('the sign-in page hands back the code and the vantel2://auth link', async () => {
    const page = await s.request('GET', '/auth')
    assert.equal(page.status, 200)
    assert.match(page.text, /vantel2:\/\/auth\?token=/)
    assert.match(page.text, /id="c"/)
  })
})
