// Clients: create, list with contacts and session counts, update, delete
// (sessions detached), scoping to the account, sessions that name another
// account's client, and a data folder made before the contacts existed.
import assert from 'node:assert/strict'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { openDb } from '../src/db.js'
import { DEMO_STEPS, runDemoSteps } from '../src/demo.js'
import { startStandin } from '../src/server.js'
import { get, startTest, type Running } from './support.js'

describe('clients', () => {
  let s: Running
  let alice = ''
  let bob = ''
  const BOBS_CLIENT = 'client-of-bob'

  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [{ email: 'alice@c.test', password: 'pw-alice-1' }, { email: 'bob@c.test', password: 'pw-bob-12' }],
      clients: [{ user: 'bob@c.test', id: BOBS_CLIENT, name: 'Client de Bob' }],
    })
    alice = seeded.users[0].token
    bob = seeded.users[1].token
  })
  after(() => s.stop())

  const call = (method: string, path: string, token: string, body?: unknown) => s.request(method, path, { token, body })

  test('create answers 201 and the record; texts trimmed, empty ones null; the list holds it', async () => {
    const made = await call('POST', '/api/clients', alice, { name: '  Inès Roux ', email: ' ines@roux.test ', phone: '  ', notes: '' })
    assert.equal(made.status, 201)
    assert.deepEqual(
      { ...made.json, id: undefined, created_at: undefined },
      { id: undefined, name: 'Inès Roux', email: 'ines@roux.test', phone: null, notes: null, session_count: 0, created_at: undefined },
    )
    assert.equal(typeof made.json.id, 'string')
    const list = await call('GET', '/api/clients', alice)
    assert.deepEqual(list.json.map((c: { name: string }) => c.name), ['Inès Roux'])
    assert.deepEqual(Object.keys(list.json[0]).sort(), ['created_at', 'email', 'id', 'name', 'notes', 'phone', 'session_count'])
    await call('DELETE', `/api/clients/${made.json.id}`, alice)
  })

  test('a blank or missing name, or a field of the wrong type, is refused with 400', async () => {
    for (const body of [{ name: '   ' }, {}, { name: 'A', email: 3 }, { name: 'A', notes: 'x'.repeat(5001) }]) {
      const r = await call('POST', '/api/clients', alice, body)
      assert.equal(r.status, 400, JSON.stringify(body))
      assert.equal(typeof r.json.error, 'string')
    }
    const made = await call('POST', '/api/clients', alice, { name: 'Temp' })
    const blank = await call('PUT', `/api/clients/${made.json.id}`, alice, { name: ' ', email: null, phone: null, notes: null })
    assert.equal(blank.status, 400)
    assert.equal((await call('GET', '/api/clients', alice)).json.find((c: { id: string }) => c.id === made.json.id).name, 'Temp')
    await call('DELETE', `/api/clients/${made.json.id}`, alice)
  })

  test('update changes every field sent; counts follow the sessions; delete detaches them', async () => {
    const id = (await call('POST', '/api/clients', alice, { name: 'Claire', email: null, phone: null, notes: null })).json.id
    const updated = await call('PUT', `/api/clients/${id}`, alice, { name: 'Claire Martin', email: null, phone: '06 01 02 03 04', notes: ' Mat ' })
    assert.equal(updated.status, 200)
    assert.deepEqual([updated.json.name, updated.json.email, updated.json.phone, updated.json.notes], ['Claire Martin', null, '06 01 02 03 04', 'Mat'])
    const sessions: string[] = []
    for (const name of ['Mariage', 'Fiançailles']) {
      const r = await call('POST', '/api/sessions', alice, { name, type: 'mariage', shootDate: null, location: null, clientId: id })
      assert.equal(r.json.client_id, id)
      sessions.push(r.json.id)
    }
    const counted = (await call('GET', '/api/clients', alice)).json.find((c: { id: string }) => c.id === id)
    assert.equal(counted.session_count, 2)
    const removed = await call('DELETE', `/api/clients/${id}`, alice)
    assert.equal(removed.status, 200)
    assert.equal((await call('GET', '/api/clients', alice)).json.some((c: { id: string }) => c.id === id), false)
    for (const sid of sessions) {
      const after = await call('GET', `/api/sessions/${sid}`, alice)
      assert.equal(after.status, 200, 'the session stays')
      assert.equal(after.json.client_id, null)
    }
    assert.equal((await call('DELETE', `/api/clients/${id}`, alice)).status, 404)
  })

  test('another account\'s client answers 404 and is never listed', async () => {
    assert.equal((await call('GET', '/api/clients', alice)).json.some((c: { id: string }) => c.id === BOBS_CLIENT), false)
    assert.equal((await call('PUT', `/api/clients/${BOBS_CLIENT}`, alice, { name: 'Volé' })).status, 404)
    assert.equal((await call('DELETE', `/api/clients/${BOBS_CLIENT}`, alice)).status, 404)
    const bobs = (await call('GET', '/api/clients', bob)).json
    assert.deepEqual(bobs.map((c: { id: string; name: string }) => [c.id, c.name]), [[BOBS_CLIENT, 'Client de Bob']])
    assert.equal((await s.request('GET', '/api/clients')).status, 401)
  })

  test('a session naming a client of another account (or none that exists) keeps no client', async () => {
    const own = (await call('POST', '/api/clients', alice, { name: 'À moi' })).json.id
    const created = await call('POST', '/api/sessions', alice, { name: 'S', type: 'autre', shootDate: null, location: null, clientId: BOBS_CLIENT })
    assert.equal(created.status, 201)
    assert.equal(created.json.client_id, null)
    const sid = created.json.id
    assert.equal((await call('PUT', `/api/sessions/${sid}`, alice, { clientId: own })).json.client_id, own)
    assert.equal((await call('PUT', `/api/sessions/${sid}`, alice, { clientId: 'nobody' })).json.client_id, null)
    assert.equal((await call('PUT', `/api/sessions/${sid}`, alice, { clientId: BOBS_CLIENT })).json.client_id, null)
    const bobsCount = (await call('GET', '/api/clients', bob)).json[0].session_count
    assert.equal(bobsCount, 0)
  })
})

describe('an older data folder', () => {
  test('gains the client contacts and the new demo rows once', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantel-old-'))
    try {
      // What an older build left: the first demo step, clients without contacts.
      const old = openDb(dir)
      runDemoSteps(old, { mediaReady: false }, DEMO_STEPS.slice(0, 1))
      old.exec('ALTER TABLE clients DROP COLUMN phone; ALTER TABLE clients DROP COLUMN notes;')
      old.close()

      const read = async () => {
        const st = await startStandin({ dataDir: dir, demo: true })
        try {
          const ca = readFileSync(st.caFile)
          const auth = { Authorization: `Bearer ${st.demoToken}` }
          return {
            clients: (await get(`${st.baseUrl}/api/clients`, ca, auth)).json,
            sessions: (await get(`${st.baseUrl}/api/sessions`, ca, auth)).json,
          }
        } finally {
          await st.close()
        }
      }
      const first = await read()
      const byName = (n: string) => first.clients.find((c: { name: string }) => c.name === n)
      assert.equal(first.clients.length, 4)
      const claire = byName('Claire Martin')
      assert.ok(claire.email && claire.phone && claire.notes, JSON.stringify(claire))
      assert.equal(claire.session_count, 2)
      const bare = byName('Julien Moreau')
      assert.deepEqual([bare.email, bare.phone, bare.notes, bare.session_count], [null, null, null, 0])
      const guarded = first.sessions.filter((x: { delete_protected: boolean }) => x.delete_protected)
      assert.deepEqual(guarded.map((x: { name: string }) => x.name), ['Fiançailles Claire & Hugo'])
      assert.equal(first.sessions.length, 3)

      const again = await read()
      assert.equal(again.clients.length, 4)
      assert.equal(again.sessions.length, 3)
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})
