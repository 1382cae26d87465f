import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, test } from 'node:test'
import { openDb } from '../src/db.js'
import { DEMO, DEMO_STEPS, demoUserId, runDemoSteps, type DemoStep } from '../src/demo.js'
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

  test('the site\'s inbox: three messages, once, also for a data folder made before them', () => {
    const dirs = [mkdtempSync(join(tmpdir(), 'vantel-demo-')), mkdtempSync(join(tmpdir(), 'vantel-demo-'))]
    try {
      const fresh = openDb(dirs[0])
      assert.ok(runDemoSteps(fresh, { mediaReady: false }).includes('site-messages-1'))
      assert.deepEqual(runDemoSteps(fresh, { mediaReady: false }), [])
      const rows = fresh.prepare('SELECT sender_email, message, read_at FROM site_messages WHERE user_id = ? ORDER BY created_at')
        .all(demoUserId(fresh)) as { sender_email: string | null; message: string; read_at: string | null }[]
      assert.equal(rows.length, 3)
      assert.equal(rows.filter((r) => r.read_at !== null).length, 1)
      assert.equal(rows.filter((r) => !r.sender_email).length, 1)
      assert.ok(rows.some((r) => r.message.split('\n').length > 3))
      fresh.close()
      // A data folder of an older build: every other step already applied.
      const older = openDb(dirs[1])
      const mark = older.prepare("INSERT INTO meta(key, value) VALUES (?, 'x')")
      for (const step of DEMO_STEPS) if (step.key !== 'site-messages-1') mark.run(`demo-step:${step.key}`)
      assert.deepEqual(runDemoSteps(older, { mediaReady: true }), ['site-messages-1'])
      older.close()
    } finally {
      for (const d of dirs) rmSync(d, { recursive: true, force: true })
    }
  })

  test('share links: once the media are in, the wedding\'s first photo gets an opened link and an expired one', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-demo-'))
    try {
      const db = openDb(dir)
      runDemoSteps(db, { mediaReady: false })
      const userId = demoUserId(db)
      const wedding = (db.prepare("SELECT id FROM sessions WHERE user_id = ? AND name = 'Mariage Claire & Hugo'").get(userId) as { id: string }).id
      const add = db.prepare("INSERT INTO photos(id, user_id, session_id, position, created_at) VALUES (?, ?, ?, ?, '2025-01-01')")
      add.run('p2', userId, wedding, 1)
      add.run('p1', userId, wedding, 0)
      assert.ok(runDemoSteps(db, { mediaReady: true }).includes('shares-1'))
      const links = db.prepare('SELECT photo_id, mode, expires_at, open_count FROM share_links WHERE user_id = ? ORDER BY mode').all(userId) as
        { photo_id: string; mode: string; expires_at: string | null; open_count: number }[]
      assert.deepEqual(links.map((l) => [l.photo_id, l.mode, l.open_count]), [['p1', 'download', 0], ['p1', 'view', 2]])
      assert.ok(Date.parse(links[0].expires_at!) < Date.now())
      assert.equal((db.prepare('SELECT COUNT(*) AS n FROM share_opens').get() as { n: number }).n, 2)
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
