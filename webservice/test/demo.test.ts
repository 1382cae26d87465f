import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { openDb } from '../src/db.js'
import { DEMO, runDemoSteps, type DemoStep } from '../src/demo.js'
import { startTest } from './support.js'

describe('demo account', () => {
  test('steps apply once, media steps only once the media are in', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-demo-'))
    try {
      const db = openDb(dir)
      const runs: string[] = []
      const steps: DemoStep[] = [
        { key: 'a', run: () => void runs.push('a') },
        { key: 'm', needsMedia: true, run: () => void runs.push('m') },
        { key: 'b', run: () => void runs.push('b') },
      ]
      assert.deepEqual(runDemoSteps(db, { mediaReady: false }, steps), ['a', 'b'])
      assert.deepEqual(runDemoSteps(db, { mediaReady: false }, steps), [])
      assert.deepEqual(runDemoSteps(db, { mediaReady: true }, steps), ['m'])
      assert.deepEqual(runDemoSteps(db, { mediaReady: true }, steps), [])
      assert.deepEqual(runs, ['a', 'b', 'm'])
      db.close()
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  test('a failing step leaves nothing of itself and no marker', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-demo-'))
    try {
      const db = openDb(dir)
      const steps: DemoStep[] = [{
        key: 'bad',
        run: ({ db: d }) => {
          d.prepare("INSERT INTO meta(key, value) VALUES ('half', 'x')").run()
          throw new Error('boom')
        },
      }]
      assert.throws(() => runDemoSteps(db, { mediaReady: true }, steps), /boom/)
      assert.equal(db.prepare("SELECT 1 FROM meta WHERE key IN ('half', 'demo-step:bad')").get(), undefined)
      db.close()
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  test('a demo stand-in issues a sign-in code of the demo account; the media route is the demo account\'s alone', async () => {
    const s = await startTest({ demo: true })
    try {
      assert.ok(s.demoToken)
      const me = await s.request('GET', '/api/auth/me', { token: s.demoToken })
      assert.equal(me.status, 200)
      assert.equal(me.json.email, DEMO.email)
      const sessions = await s.request('GET', '/api/sessions', { token: s.demoToken })
      assert.ok(sessions.json.some((x: { name: string }) => x.name === 'Mariage Claire & Hugo'))
      const ran = await s.request('POST', '/api/demo/steps', { token: s.demoToken })
      assert.equal(ran.status, 200)
      assert.ok(Array.isArray(ran.json.ran))
      const other = await s.seed({ users: [{ email: 'x@example.test', password: 'pw-pw-pw' }] })
      const refused = await s.request('POST', '/api/demo/steps', { token: other.users[0].token })
      assert.equal(refused.status, 403)
      assert.equal((await s.request('POST', '/api/demo/steps')).status, 401)
    } finally {
      await s.stop()
    }
  })
})
