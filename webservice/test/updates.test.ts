import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { startTest, type Running } from './support.js'

const SIG = 'untrusted comment: signature from minisign secret key\nRUQ=\ntrusted comment: t\nAA==\n'

describe('updates', () => {
  let s: Running
  before(async () => {
    s = await startTest()
  })
  after(() => s.stop())

  test('no release: the manifest answers 204', async () => {
    const a = await s.request('GET', '/api/updates/manifest.json')
    assert.equal(a.status, 204)
  })

  test('a published release: manifest with the platform entry, and its package', async () => {
    const pkg = Buffer.alloc(200_000, 7)
    const p = await s.request('POST', '/__test/update', {
      body: { version: '0.3.0', notes: 'Corrections', pub_date: '2026-12-20T10:00:00Z', package: pkg.toString('base64'), signature: SIG },
    })
    assert.equal(p.status, 200)
    const m = await s.request('GET', '/api/updates/manifest.json')
    assert.equal(m.status, 200)
    const url = `${s.baseUrl}/api/updates/packages/vantel2-0.3.0.tar.gz`
    assert.deepEqual(m.json, {
      version: '0.3.0',
      notes: 'Corrections',
      pub_date: '2026-12-20T10:00:00Z',
      platforms: { 'linux-x86_64-app': { url, signature: Buffer.from(SIG).toString('base64') } },
    })
    assert.equal(p.json.url, url)
    const d = await s.request('GET', '/api/updates/packages/vantel2-0.3.0.tar.gz')
    assert.equal(d.status, 200)
    assert.equal(d.headers['content-length'], String(pkg.length))
    assert.equal((await s.request('GET', '/api/updates/packages/other.tar.gz')).status, 404)
  })

  test('top-level form and a package without announced length', async () => {
    await s.request('POST', '/__test/update', {
      body: { version: '0.4.0', package: 'AAAA', signature: SIG, platform: null, noLength: true },
    })
    const m = await s.request('GET', '/api/updates/manifest.json')
    assert.equal(m.json.platforms, undefined)
    assert.equal(m.json.url, `${s.baseUrl}/api/updates/packages/vantel2-0.4.0.tar.gz`)
    const d = await s.request('GET', '/api/updates/packages/vantel2-0.4.0.tar.gz')
    assert.equal(d.headers['content-length'], undefined)
    assert.equal(d.headers['transfer-encoding'], 'chunked')
    assert.equal((await s.request('DELETE', '/__test/update')).status, 200)
    assert.equal((await s.request('GET', '/api/updates/manifest.json')).status, 204)
  })
})

describe('updates from a folder', () => {
  let s: Running
  let dir: string
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'vantel-updates-'))
    writeFileSync(join(dir, 'release.json'), JSON.stringify({ version: '1.0.0', package: 'vantel2-1.0.0.tar.gz' }))
    writeFileSync(join(dir, 'vantel2-1.0.0.tar.gz'), 'package')
    writeFileSync(join(dir, 'vantel2-1.0.0.tar.gz.minisig'), SIG)
    s = await startTest({ updatesDir: dir })
  })
  after(async () => {
    await s.stop()
    rmSync(dir, { recursive: true, force: true })
  })

  test('publishes release.json with its package and signature', async () => {
    const m = await s.request('GET', '/api/updates/manifest.json')
    assert.equal(m.json.version, '1.0.0')
    assert.equal(m.json.platforms['linux-x86_64-app'].signature, Buffer.from(SIG).toString('base64'))
    const d = await s.request('GET', '/api/updates/packages/vantel2-1.0.0.tar.gz')
    assert.equal(d.text, 'package')
  })
})
