// @vitest-environment node
// The site store against the real stand-in: the starter of a new account and
// the serialised saves.
import { createHash } from 'node:crypto'
import { beforeAll, describe, expect, inject, test } from 'vitest'
import { createSiteStore } from '../screens/site/useSite'
import { createApi } from '../shell/api'
import type { SiteDocument } from '../shell/records'
import { createSessionsStore } from '../shell/useSessions'

const base = inject('standinBase')

const json = (path: string, body?: unknown, method = body === undefined ? 'GET' : 'POST') =>
  fetch(`${base}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) })
    .then((r) => r.json())

// The request log keeps a bearer token only as its SHA-256.
interface Logged { method: string; path: string; tokenSha256: string | null; body: string }
const sha256 = (text: string) => createHash('sha256').update(text).digest('hex')

describe.skipIf(!base)('the site against the stand-in', () => {
  const email = `lea.${Date.now()}@example.test`
  let token = ''
  let sessionIds: string[] = []
  let photoIds: string[] = []

  beforeAll(async () => {
    const seeded = await json('/__test/seed', {
      users: [{ email, password: 'un mot de passe', name: 'Léa Roux 📷' }],
      sessions: [
        { user: email, name: 'Mariage', shoot_date: '2025-06-14' },
        { user: email, name: 'Portraits', shoot_date: '2025-03-01' },
      ],
    })
    token = seeded.users[0].token
    sessionIds = seeded.sessions
    photoIds = (await json('/__test/seed', {
      photos: [
        ...Array.from({ length: 7 }, (_, i) => ({ session_id: sessionIds[0], position: i })),
        ...Array.from({ length: 2 }, (_, i) => ({ session_id: sessionIds[1], position: i })),
      ],
    })).photos
  })

  function store() {
    const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => token, events: new EventTarget() })
    const sessions = createSessionsStore({ api, token: () => token })
    let user: { name: string; email: string } | null = null
    const site = createSiteStore({
      api, token: () => token, user: () => user,
      fetchUser: async () => void (user = await (await api.apiFetch('/api/auth/me')).json()),
      sessionIds: () => sessions.sessions.value.map((s) => s.id),
    })
    return { site, sessions }
  }
  const mine = async (method: string, path: string) =>
    ((await json('/__test/requests')) as Logged[]).filter((r) => r.method === method && r.path === path && r.tokenSha256 === sha256(token))
  const stored = async () =>
    (await (await fetch(`${base}/api/site`, { headers: { Authorization: `Bearer ${token}` } })).json()).config as SiteDocument

  test('an account without a site gets the starter from its covers, saved in one PUT', async () => {
    const { site, sessions } = store()
    await sessions.fetchSessions()
    await site.load()
    expect(await mine('PUT', '/api/site')).toHaveLength(1)
    const doc = await stored()
    expect(doc).toEqual(JSON.parse(JSON.stringify(site.config.value)))
    expect(doc.identity).toMatchObject({ siteTitle: 'Léa Roux 📷', email })
    const home = doc.pages[0]
    expect(home.blocks.map((b) => b.type)).toEqual(['hero', 'gallery'])
    // Up to six covers per session, the sessions in the list's order (newest first).
    const want = [...photoIds.slice(0, 6).map((id) => ({ photoId: id, sessionId: sessionIds[0] })),
      ...photoIds.slice(7).map((id) => ({ photoId: id, sessionId: sessionIds[1] }))]
    expect(home.blocks[0].type === 'hero' && home.blocks[0].photo).toEqual(want[0])
    expect(home.blocks[1].type === 'gallery' && home.blocks[1].photos).toEqual(want.slice(1))
    expect(doc.pages[1].blocks[0].type === 'split' && doc.pages[1].blocks[0].photo).toEqual(want[7])
    expect([site.loaded.value, site.saveState.value]).toEqual([true, 'saved'])

    const again = store()
    await again.site.load()
    expect(await mine('PUT', '/api/site')).toHaveLength(1)
    expect(again.site.config.value).toEqual(doc)
  })

  test('a first PUT held back by the service and a quick edit: the latest document is the one stored', async () => {
    const { site } = store()
    await site.load()
    await json('/__test/fault', { method: 'PUT', path: '/api/site', delayMs: 600, times: 1, token })
    const contact = site.config.value!.pages[3]
    site.renamePage(contact.id, 'Écrivez-moi')
    const first = site.saveNow()
    await new Promise((r) => setTimeout(r, 50))
    site.renamePage(contact.id, 'Contact & devis ✉️')
    const second = site.saveNow()
    expect(await Promise.all([first, second])).toEqual([true, true])
    const doc = await stored()
    expect([doc.pages[3].title, doc.pages[3].slug]).toEqual(['Contact & devis ✉️', 'contact-devis'])
    const puts = await mine('PUT', '/api/site')
    expect(JSON.parse(puts.at(-2)!.body).config.pages[3].title).toBe('Écrivez-moi')
  })
})
