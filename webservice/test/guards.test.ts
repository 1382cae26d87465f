// What the stand-in guards: stored objects never run on the interface's
// origin, the interface's own policy, and sign-in that neither blocks the
// service nor lets a password be guessed at speed.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { hashPassword, LoginLimiter, verifyPassword } from '../src/auth.js'
import { shownInline } from '../src/files.js'
import { APP_POLICY } from '../src/server.js'
import { startTest, type Running } from './support.js'

/** A policy as directive → sources. */
function directives(policy: string): Map<string, string[]> {
  const out = new Map<string, string[]>()
  for (const part of policy.split(';').map((p) => p.trim()).filter(Boolean)) {
    const [name, ...sources] = part.split(/\s+/)
    out.set(name, sources)
  }
  return out
}

describe('stored objects under /files/', () => {
  let s: Running
  let storage: http.Server
  // The type each object was stored with, by the last segment of its key (none: no type stored).
  const STORED: Record<string, string | undefined> = {
    'web.jpg': 'image/jpeg', 'evil.jpg': 'text/html', 'clip.mp4': 'video/mp4', 'shot.png': 'image/png',
    'logo.svg': 'image/svg+xml', 'page.html': 'text/html; charset=utf-8', 'notes.txt': 'text/plain',
    'data.bin': 'binary/octet-stream', 'raw.heic': undefined, 'odd': undefined, 'script.js': 'application/javascript',
  }

  before(async () => {
    storage = http.createServer((req, res) => {
      const name = decodeURIComponent((req.url ?? '').split('?')[0].split('/').pop() ?? '')
      const type = STORED[name]
      res.writeHead(200, type ? { 'Content-Type': type } : {})
      res.end('<script>alert(localStorage.getItem("vantel2-token"))</script>')
    })
    await new Promise<void>((ok) => storage.listen(0, '127.0.0.1', ok))
    const port = (storage.address() as AddressInfo).port
    s = await startTest({
      s3: { endpoint: `http://127.0.0.1:${port}`, bucket: 'managed', region: 'us-east-1', accessKeyId: 'k', secretAccessKey: 's' },
    })
  })
  after(async () => {
    await s.stop()
    await new Promise<void>((ok) => storage.close(() => ok()))
  })

  test('no sniffing, a sandbox without any source, and only images and videos shown in place', async () => {
    const cases: [string, string, string][] = [
      // name, type answered, disposition
      ['web.jpg', 'image/jpeg', 'inline'],
      ['clip.mp4', 'video/mp4', 'inline'],
      ['shot.png', 'image/png', 'inline'],
      ['raw.heic', 'image/heic', 'inline'],
      ['evil.jpg', 'text/html', `attachment; filename="evil.jpg"; filename*=UTF-8''evil.jpg`],
      ['page.html', 'text/html; charset=utf-8', `attachment; filename="page.html"; filename*=UTF-8''page.html`],
      ['logo.svg', 'image/svg+xml', `attachment; filename="logo.svg"; filename*=UTF-8''logo.svg`],
      ['notes.txt', 'text/plain', `attachment; filename="notes.txt"; filename*=UTF-8''notes.txt`],
      ['script.js', 'application/javascript', `attachment; filename="script.js"; filename*=UTF-8''script.js`],
      ['data.bin', 'application/octet-stream', `attachment; filename="data.bin"; filename*=UTF-8''data.bin`],
      ['odd', 'application/octet-stream', `attachment; filename="odd"; filename*=UTF-8''odd`],
    ]
    for (const [name, type, disposition] of cases) {
      const url = new URL((await s.request('POST', '/__test/sign', { body: { key: `acct/item/v1/${name}` } })).json.url)
      const a = await s.request('GET', url.pathname + url.search)
      assert.equal(a.status, 200, name)
      assert.equal(a.headers['content-type'], type, name)
      assert.equal(a.headers['x-content-type-options'], 'nosniff', name)
      assert.equal(a.headers['content-security-policy'], "sandbox; default-src 'none'", name)
      assert.equal(a.headers['content-disposition'], disposition, name)
    }
  })

  test('which types are shown in place: table', () => {
    const cases: [string, boolean][] = [
      ['image/jpeg', true], ['IMAGE/JPEG', true], ['video/quicktime', true], ['image/webp; q=1', true],
      ['image/svg+xml', false], ['image/svg+xml; charset=utf-8', false], ['text/html', false], ['', false],
      ['image/', false], ['application/octet-stream', false], ['multipart/x-mixed-replace', false],
    ]
    for (const [type, inline] of cases) assert.equal(shownInline(type), inline, type)
  })
})

describe('the interface under /app/', () => {
  let s: Running
  let web = ''

  before(async () => {
    web = mkdtempSync(join(tmpdir(), 'vantel-web-'))
    mkdirSync(join(web, 'assets'))
    writeFileSync(join(web, 'index.html'), '<!doctype html><title>Vantel2</title>')
    writeFileSync(join(web, 'assets/app.js'), 'export {}')
    s = await startTest({ webDir: web })
  })
  after(async () => {
    await s.stop()
    rmSync(web, { recursive: true, force: true })
  })

  test('every answer carries the policy, never framed, not sniffed', async () => {
    for (const path of ['/app/', '/app/assets/app.js', '/app/config.json', '/app/some/deep/path']) {
      const a = await s.request('GET', path)
      assert.equal(a.status, 200, path)
      assert.equal(a.headers['content-security-policy'], APP_POLICY, path)
      assert.equal(a.headers['x-content-type-options'], 'nosniff', path)
    }
    assert.deepEqual(directives(APP_POLICY).get('frame-ancestors'), ["'none'"])
  })

  test('the policy is the desktop window’s, for the page’s own origin', () => {
    // The window's policy, as the host builds it.
    const source = readFileSync(new URL('../../../../../src/lib/startup.cpp', import.meta.url), 'utf8')
    const body = /std::string content_security_policy\(\) \{([\s\S]*?)\n\}/.exec(source)
    assert.ok(body, 'content_security_policy() in src/lib/startup.cpp')
    const desktop = [...body[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('')
    const want = directives(desktop)
    // The window's local-file scheme has no meaning in a browser.
    for (const [name, sources] of want) want.set(name, sources.filter((x) => x !== 'vantel2-file:'))
    want.set('frame-ancestors', ["'none'"])
    assert.deepEqual(directives(APP_POLICY), want)
  })
})

describe('sign-in', () => {
  let s: Running
  const USER = { email: 'guess@example.test', password: 'the right one' }

  before(async () => {
    s = await startTest()
    await s.seed({ users: [USER, { email: 'other@example.test', password: 'another one' }] })
  })
  after(() => s.stop())

  const login = (email: string, password: string) => s.request('POST', '/api/auth/login', { body: { email, password } })

  test('ten failures within a minute: 429 with Retry-After, even for the right password; other e-mails go on', async () => {
    // Sent at once: attempts count as they start.
    const wrong = await Promise.all(Array.from({ length: 10 }, () => login(USER.email, 'wrong')))
    assert.deepEqual(wrong.map((a) => a.status), Array(10).fill(401))
    for (const [email, password] of [[USER.email, 'wrong'], [USER.email, USER.password], [' GUESS@example.test ', USER.password]]) {
      const refused = await login(email, password)
      assert.equal(refused.status, 429, `${email} / ${password}`)
      assert.deepEqual(refused.json, { error: 'Trop de tentatives de connexion, réessayez dans une minute' })
      const wait = Number(refused.headers['retry-after'])
      assert.ok(Number.isInteger(wait) && wait >= 1 && wait <= 60, String(refused.headers['retry-after']))
    }
    assert.equal((await login('other@example.test', 'another one')).status, 200)
    // An unknown e-mail is limited the same way, so the answer tells nothing about the account.
    const unknown = await Promise.all(Array.from({ length: 11 }, () => login('nobody@example.test', 'x')))
    assert.deepEqual(unknown.map((a) => a.status).sort(), [...Array(10).fill(401), 429])
  })

  test('the limiter: a sliding minute, a success forgets the count, the wait until the oldest attempt leaves', () => {
    const t0 = 1_000_000
    let now = t0
    const l = new LoginLimiter(3, 60_000, () => now)
    const at = (t: number, email = 'a@x') => ((now = t0 + t), l.begin(email))
    assert.deepEqual([at(0), at(10_000, 'A@x'), at(20_000)], [0, 0, 0])
    assert.equal(at(30_000), 30, 'until the first attempt leaves the minute')
    assert.equal(at(30_000, 'b@x'), 0)
    assert.equal(at(60_500), 0, 'the first attempt left the minute')
    assert.equal(at(60_500), 10)
    l.succeeded('A@X')
    assert.equal(at(60_500), 0)
    // The number of e-mails followed stays bounded.
    const small = new LoginLimiter(1, 60_000, () => now, 2)
    for (const e of ['1', '2', '3', '4']) small.begin(e)
    assert.equal(small.begin('4'), 60, 'the newest is still followed')
    assert.equal(small.begin('1'), 0, 'the oldest was let go')
  })

  test('the password is checked off the event loop, and still checked right', async () => {
    const stored = hashPassword('secret')
    let turned = false
    setImmediate(() => (turned = true))
    const pending = verifyPassword('secret', stored)
    assert.equal(turned, false)
    assert.equal(await pending, true)
    assert.equal(turned, true, 'the event loop turned while the hash was computed')
    assert.equal(await verifyPassword('Secret', stored), false)
    assert.equal(await verifyPassword('secret', 'not-a-hash'), false)
  })
})
