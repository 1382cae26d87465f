// The public web site: its document, publication, custom domain and the
// contact messages, each account's own.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startTest, type Running } from './support.js'

const DOC = {
  version: 1,
  identity: { siteTitle: 'Atelier Léa — « Lumière » 📸', tagline: 'Photographe', email: 'léa@exemple.fr', phone: '', instagram: '', facebook: '' },
  pages: [{ id: 'p1', title: 'Été 2024 🌞', slug: '', inNav: true, blocks: [{ id: 'b1', type: 'text', heading: 'Œuvres', body: 'Ligne 1\nLigne 2 — ½' }] }],
  extra: { nested: [1, 2.5, null, true], empty: {} },
}

describe('site', () => {
  let s: Running
  let alice = ''
  let bob = ''
  let carol = ''
  let messages: string[] = []

  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [
        { email: 'alice@site.test', password: 'pw-alice-1' },
        { email: 'bob@site.test', password: 'pw-bob-12' },
        { email: 'carol@site.test', password: 'pw-carol-1' },
      ],
      sites: [{ user: 'carol@site.test', config: DOC, isPublished: true, customDomain: 'www.carol.fr' }],
      siteMessages: [
        { user: 'alice@site.test', sender_name: 'Inès', sender_email: 'ines@exemple.fr', message: 'Bonjour 👋\nUn mariage en juin ?', created_at: '2025-03-01T10:00:00.000Z' },
        { user: 'alice@site.test', sender_name: 'Marc', message: 'Tarifs ?', created_at: '2025-04-01T10:00:00.000Z' },
        { user: 'alice@site.test', sender_name: 'Zoé', message: 'Merci !', created_at: '2025-02-01T10:00:00.000Z', read_at: '2025-02-02T10:00:00.000Z' },
        { user: 'bob@site.test', sender_name: 'Autre', message: 'Pour Bob' },
      ],
    })
    ;[alice, bob, carol] = seeded.users.map((u: { token: string }) => u.token)
    messages = seeded.siteMessages
  })
  after(() => s.stop())

  test('every route needs a token', async () => {
    for (const [method, path] of [['GET', '/api/site'], ['PUT', '/api/site'], ['POST', '/api/site/publish'], ['POST', '/api/site/unpublish'],
      ['PUT', '/api/site/domain'], ['GET', '/api/site/messages'], ['PUT', `/api/site/messages/${messages[0]}/read`],
      ['DELETE', `/api/site/messages/${messages[0]}`]]) {
      assert.equal((await s.request(method, path)).status, 401, `${method} ${path}`)
    }
  })

  test('no site yet: the state without a document; publishing is refused', async () => {
    const got = await s.request('GET', '/api/site', { token: bob })
    assert.equal(got.status, 200)
    assert.deepEqual(got.json, { isPublished: false, publishedAt: null, customDomain: null, isDirty: false, unreadMessages: 1, config: null })
    const refused = await s.request('POST', '/api/site/publish', { token: bob })
    assert.deepEqual([refused.status, refused.json], [409, { error: 'Aucun site à publier' }])
  })

  test('the document is stored as sent: accents, emoji and line breaks come back unchanged', async () => {
    const put = await s.request('PUT', '/api/site', { token: alice, body: { config: DOC } })
    assert.equal(put.status, 200)
    const got = await s.request('GET', '/api/site', { token: alice })
    assert.deepEqual(got.json.config, DOC)
    assert.equal(got.json.config.identity.siteTitle, 'Atelier Léa — « Lumière » 📸')
    assert.deepEqual((await s.request('GET', '/api/site', { token: bob })).json.config, null)
  })

  test('a document that is not an object is refused and nothing changes', async () => {
    for (const body of [{}, { config: null }, { config: [] }, { config: 'x' }, { config: 3 }, [], 'pas du json']) {
      const res = await s.request('PUT', '/api/site', { token: alice, body })
      assert.deepEqual([res.status, res.json], [400, { error: 'Site invalide' }], JSON.stringify(body))
    }
    assert.deepEqual((await s.request('GET', '/api/site', { token: alice })).json.config, DOC)
  })

  test('publish: online and clean; an edit makes it dirty; publishing again cleans it; unpublish', async () => {
    const pub = await s.request('POST', '/api/site/publish', { token: alice })
    assert.equal(pub.status, 200)
    let state = (await s.request('GET', '/api/site', { token: alice })).json
    assert.equal(state.isPublished, true)
    assert.equal(state.isDirty, false)
    assert.ok(Math.abs(Date.parse(state.publishedAt) - Date.now()) < 60_000)
    await s.request('PUT', '/api/site', { token: alice, body: { config: { ...DOC, version: 1, seo: { title: 'Nouveau' } } } })
    state = (await s.request('GET', '/api/site', { token: alice })).json
    assert.deepEqual([state.isPublished, state.isDirty], [true, true])
    await s.request('PUT', '/api/site', { token: alice, body: { config: DOC } })
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.isDirty, false, 'back to the published copy')
    await s.request('PUT', '/api/site', { token: alice, body: { config: { ...DOC, seo: { title: 'Encore' } } } })
    await s.request('POST', '/api/site/publish', { token: alice })
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.isDirty, false)
    assert.equal((await s.request('POST', '/api/site/unpublish', { token: alice })).status, 200)
    state = (await s.request('GET', '/api/site', { token: alice })).json
    assert.deepEqual([state.isPublished, state.isDirty, state.config.seo.title], [false, false, 'Encore'])
    assert.equal((await s.request('GET', '/api/site', { token: carol })).json.isPublished, true, 'another account is untouched')
  })

  test('custom domain: normalised, emptied, refused', async () => {
    const cases: [unknown, number, unknown][] = [
      ['  HTTPS://WWW.Atelier-Lea.FR/ ', 200, { customDomain: 'www.atelier-lea.fr' }],
      ['http://photo.example.co.uk', 200, { customDomain: 'photo.example.co.uk' }],
      ['   ', 200, { customDomain: null }],
      [null, 200, { customDomain: null }],
      ['localhost', 400, { error: 'Domaine invalide' }],
      ['www.exemple.fr/galerie', 400, { error: 'Domaine invalide' }],
      ['exemple.fr:8443', 400, { error: 'Domaine invalide' }],
      ['-bad.fr', 400, { error: 'Domaine invalide' }],
      ['photos.été.fr', 400, { error: 'Domaine invalide' }],
      ['10.0.0.1', 400, { error: 'Domaine invalide' }],
      [42, 400, { error: 'Domaine invalide' }],
    ]
    for (const [customDomain, status, answer] of cases) {
      const res = await s.request('PUT', '/api/site/domain', { token: alice, body: { customDomain } })
      assert.deepEqual([res.status, res.json], [status, answer], JSON.stringify(customDomain))
    }
    await s.request('PUT', '/api/site/domain', { token: alice, body: { customDomain: 'www.lea.fr' } })
    await s.request('PUT', '/api/site/domain', { token: alice, body: { customDomain: 'nope' } })
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.customDomain, 'www.lea.fr')
    assert.equal((await s.request('GET', '/api/site', { token: carol })).json.customDomain, 'www.carol.fr')
  })

  test('messages: newest first, read once, removed; another account\'s id is not found', async () => {
    const list = await s.request('GET', '/api/site/messages', { token: alice })
    assert.deepEqual(list.json.map((m: any) => m.sender_name), ['Marc', 'Inès', 'Zoé'])
    assert.deepEqual(list.json[1], {
      id: messages[0], sender_name: 'Inès', sender_email: 'ines@exemple.fr', message: 'Bonjour 👋\nUn mariage en juin ?',
      created_at: '2025-03-01T10:00:00.000Z', read_at: null,
    })
    assert.equal(list.json[0].sender_email, '')
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.unreadMessages, 2)

    const foreign = messages[3]
    for (const [method, path] of [['PUT', `/api/site/messages/${foreign}/read`], ['DELETE', `/api/site/messages/${foreign}`],
      ['PUT', '/api/site/messages/inconnu/read']]) {
      const res = await s.request(method, path, { token: alice })
      assert.deepEqual([res.status, res.json], [404, { error: 'Message introuvable' }], `${method} ${path}`)
    }
    assert.equal((await s.request('GET', '/api/site/messages', { token: bob })).json[0].read_at, null)

    const read = await s.request('PUT', `/api/site/messages/${messages[0]}/read`, { token: alice })
    assert.equal(read.status, 200)
    const again = await s.request('PUT', `/api/site/messages/${messages[0]}/read`, { token: alice })
    assert.equal(again.json.read_at, read.json.read_at)
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.unreadMessages, 1)

    assert.equal((await s.request('DELETE', `/api/site/messages/${messages[1]}`, { token: alice })).status, 200)
    assert.deepEqual((await s.request('GET', '/api/site/messages', { token: alice })).json.map((m: any) => m.sender_name), ['Inès', 'Zoé'])
    assert.equal((await s.request('GET', '/api/site', { token: alice })).json.unreadMessages, 0)
    assert.equal((await s.request('DELETE', `/api/site/messages/${messages[1]}`, { token: alice })).status, 404)
    assert.equal((await s.request('GET', '/api/site/messages', { token: bob })).json.length, 1)
  })
})
