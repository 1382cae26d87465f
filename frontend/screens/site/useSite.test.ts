import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import type { PhotoRef, SiteDocument } from '../../shell/records'
import { createPhotoLookup } from '../deliveries/usePhotoLookup'
import { defaultSite } from './siteModel'
import { counterSource } from './testSource'
import { createSiteStore, type SiteUser } from './useSite'

const ok = (body: unknown = { ok: true }): Answer => ({ status: 200, body })
const refused = (error = 'Refusé', status = 500): Answer => ({ status, body: { error } })
const siteAnswer = (config: SiteDocument | null, extra: Record<string, unknown> = {}) =>
  ok({ isPublished: false, publishedAt: null, customDomain: null, isDirty: false, unreadMessages: 0, config, ...extra })

function setup(routes: Record<string, Route> = {}, opts: { user?: SiteUser | null; sessionIds?: string[]; records?: boolean } = {}) {
  const src = counterSource()
  let user: SiteUser | null = opts.user === undefined ? { name: 'Léa Roux', email: 'lea@example.test', slug: 'lea' } : opts.user
  const fetchUser = vi.fn(async () => {
    await Promise.resolve()
  })
  const { api, seen } = scriptedApi({ 'PUT /api/site': () => ok(), ...routes })
  const store = createSiteStore({
    api, token: () => 'tok', user: () => user, fetchUser, sessionIds: () => opts.sessionIds ?? [], source: src,
    records: opts.records ? createPhotoLookup({ api }) : undefined,
  })
  const puts = () => seen.filter((r) => r.method === 'PUT' && r.path === '/api/site')
  const calls = () => seen.map((r) => `${r.method} ${r.path}`)
  return { store, seen, puts, calls, src, fetchUser, setUser: (u: SiteUser | null) => (user = u) }
}

/** A store holding a three-page document: Accueil (home), Portfolio, Contact. */
function withDoc(routes: Record<string, Route> = {}) {
  const s = setup(routes)
  const doc = defaultSite('Studio', s.src)
  doc.pages = [doc.pages[0], { ...doc.pages[1], title: 'Portfolio', slug: 'portfolio' }, doc.pages[3]]
  s.store.config.value = doc
  const ids = () => s.store.config.value!.pages.map((p) => p.id)
  const slugs = () => s.store.config.value!.pages.map((p) => p.slug)
  return { ...s, ids, slugs, page: (i: number) => s.store.config.value!.pages[i] }
}

const tick = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('what is typed is not lost when the page goes', () => {
  test('unsaved from the edit until the answer; a refusal keeps it unsaved; saving now sends the document at once', async () => {
    let answer = refused()
    const held = deferred()
    let hold = false
    const s = withDoc({ 'PUT /api/site': () => (hold ? held.promise : answer) })
    expect(s.store.unsaved()).toBe(false)
    s.page(1).title = 'Portfolio FERME'
    s.store.touch()
    expect(s.store.unsaved()).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    // The window closes 200 ms after the key: the save goes at once, not 800 ms later.
    const saving = s.store.leaving.save()
    await tick()
    expect(s.puts()).toHaveLength(1)
    expect((s.puts()[0].body as { config: SiteDocument }).config.pages[1].title).toBe('Portfolio FERME')
    await saving
    expect(s.store.unsaved()).toBe(true)
    answer = ok()
    hold = true
    const again = s.store.leaving.save()
    await tick()
    expect(s.store.unsaved()).toBe(true)
    held.resolve(ok())
    await again
    expect(s.store.unsaved()).toBe(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.puts()).toHaveLength(2)
  })

  test('as the page goes, a keep-alive PUT of the document as it is; the scheduled save is dropped', async () => {
    const s = withDoc()
    s.page(1).title = 'Portfolio tapé'
    s.store.touch()
    expect(s.store.leaving.fitsKeepAlive()).toBe(true)
    s.store.leaving.sendKeepAlive()
    await tick()
    expect(s.puts().map((p) => p.keepalive)).toEqual([true])
    expect((s.puts()[0].body as { config: SiteDocument }).config.pages[1].title).toBe('Portfolio tapé')
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.puts()).toHaveLength(1)
  })

  test('a document above 64 KiB does not fit a keep-alive request', () => {
    const s = withDoc()
    s.page(0).blocks.push({ id: 'big', type: 'text', heading: '', body: 'é'.repeat(33 * 1024) } as never)
    expect(s.store.leaving.fitsKeepAlive()).toBe(false)
    s.page(0).blocks.pop()
    expect(s.store.leaving.fitsKeepAlive()).toBe(true)
  })

  test('nothing held: nothing unsaved, nothing sent', () => {
    const s = setup()
    expect(s.store.unsaved()).toBe(false)
    expect(s.store.leaving.fitsKeepAlive()).toBe(false)
    s.store.leaving.sendKeepAlive()
    expect(s.seen).toHaveLength(0)
  })
})

describe('automatic save', () => {
  test('three edits 300 ms apart: one PUT 800 ms after the third, saving until its answer', async () => {
    const held = deferred()
    const s = withDoc({ 'PUT /api/site': () => held.promise })
    for (let i = 0; i < 3; i++) {
      s.page(1).title = `Portfolio ${i}`
      s.store.touch()
      expect(s.store.saveState.value).toBe('saving')
      await vi.advanceTimersByTimeAsync(300)
    }
    expect(s.puts()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(499)
    expect(s.puts()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.puts()).toHaveLength(1)
    expect((s.puts()[0].body as { config: SiteDocument }).config.pages[1].title).toBe('Portfolio 2')
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.store.saveState.value).toBe('saving')
    held.resolve(ok())
    await tick()
    expect(s.store.saveState.value).toBe('saved')
    await vi.advanceTimersByTimeAsync(1799)
    expect(s.store.saveState.value).toBe('saved')
    await vi.advanceTimersByTimeAsync(1)
    expect(s.store.saveState.value).toBe('idle')
    expect(s.puts()).toHaveLength(1)
  })

  test('a refused save shows error; the next edit saves again and clears it', async () => {
    let answer = refused()
    const s = withDoc({ 'PUT /api/site': () => answer })
    s.store.touch()
    await vi.advanceTimersByTimeAsync(800)
    expect(s.store.saveState.value).toBe('error')
    answer = ok()
    s.store.togglePageNav(s.ids()[1])
    expect(s.store.saveState.value).toBe('saving')
    await vi.advanceTimersByTimeAsync(800)
    expect(s.store.saveState.value).toBe('saved')
    expect(s.puts()).toHaveLength(2)
  })

  test('touch: isDirty follows isPublished; nothing without a document; saveNow false without one', async () => {
    const s = withDoc()
    s.store.touch()
    expect(s.store.isDirty.value).toBe(false)
    s.store.isPublished.value = true
    s.store.touch()
    expect(s.store.isDirty.value).toBe(true)
    s.store.config.value = null
    s.store.touch()
    expect(await s.store.saveNow()).toBe(false)
    await vi.advanceTimersByTimeAsync(800)
    expect(s.puts()).toHaveLength(0)
  })

  test('a PUT held plus an edit: the second PUT waits, carries the edit, and every caller meanwhile shares it', async () => {
    const answers = [deferred(), deferred()]
    let n = 0
    const s = withDoc({ 'PUT /api/site': () => answers[n++].promise })
    const first = s.store.saveNow()
    await tick()
    expect(s.puts()).toHaveLength(1)
    s.page(1).title = 'Après'
    s.store.touch()
    await vi.advanceTimersByTimeAsync(800)
    const second = s.store.saveNow()
    const third = s.store.saveNow()
    await tick()
    expect(s.puts()).toHaveLength(1)
    answers[0].resolve(ok())
    expect(await first).toBe(true)
    await tick()
    // The first body succeeded, but an edit came after it.
    expect(s.store.saveState.value).toBe('saving')
    expect(s.puts()).toHaveLength(2)
    expect((s.puts()[1].body as { config: SiteDocument }).config.pages[1].title).toBe('Après')
    answers[1].resolve(ok())
    expect([await second, await third]).toEqual([true, true])
    expect(s.store.saveState.value).toBe('saved')
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.puts()).toHaveLength(2)
  })
})

describe('publication', () => {
  test('with a save scheduled: PUT then POST, and the state is online and clean', async () => {
    const s = withDoc({ 'POST /api/site/publish': () => ok() })
    s.store.touch()
    await s.store.publish()
    expect(s.calls()).toEqual(['PUT /api/site', 'POST /api/site/publish'])
    expect([s.store.isPublished.value, s.store.isDirty.value, s.store.publishedAt.value]).toEqual([true, false, new Date(s.src.now()).toISOString()])
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.puts()).toHaveLength(1)
  })

  test('a failed save: no POST, the save text', async () => {
    const s = withDoc({ 'PUT /api/site': () => refused(), 'POST /api/site/publish': () => ok() })
    s.store.touch()
    await expect(s.store.publish()).rejects.toThrow('Sauvegarde impossible — publication annulée. Vérifiez la connexion et réessayez.')
    expect(s.calls()).toEqual(['PUT /api/site'])
    expect(s.store.isPublished.value).toBe(false)
  })

  test('refused publication and unpublication keep the state', async () => {
    const s = withDoc({ 'POST /api/site/publish': () => ({ status: 500, body: 'x' }), 'POST /api/site/unpublish': () => refused('Non') })
    s.store.isPublished.value = true
    s.store.isDirty.value = true
    await expect(s.store.publish()).rejects.toThrow('Publication impossible')
    await expect(s.store.unpublish()).rejects.toThrow('Non')
    expect([s.store.isPublished.value, s.store.isDirty.value]).toEqual([true, true])
  })

  test('an edit typed during the publication leaves the site dirty', async () => {
    const held = deferred()
    const s = withDoc({ 'POST /api/site/publish': () => held.promise, 'POST /api/site/unpublish': () => ok() })
    const run = s.store.publish()
    await tick()
    s.page(1).title = 'Pendant'
    s.store.touch()
    held.resolve(ok())
    await run
    expect([s.store.isPublished.value, s.store.isDirty.value]).toEqual([true, true])
    await s.store.unpublish()
    expect([s.store.isPublished.value, s.store.isDirty.value]).toEqual([false, false])
  })

  test('domain: the answer\'s value, else the service text or "Domaine invalide"', async () => {
    let answer: Answer = ok({ customDomain: 'www.lea.fr' })
    const s = withDoc({ 'PUT /api/site/domain': () => answer })
    await s.store.saveDomain(' HTTPS://WWW.Lea.fr/ ')
    expect(s.seen.at(-1)?.body).toEqual({ customDomain: ' HTTPS://WWW.Lea.fr/ ' })
    expect(s.store.customDomain.value).toBe('www.lea.fr')
    answer = { status: 400, body: 'pas du JSON' }
    await expect(s.store.saveDomain('x')).rejects.toThrow('Domaine invalide')
    answer = refused('Domaine déjà pris', 409)
    await expect(s.store.saveDomain('x.fr')).rejects.toThrow('Domaine déjà pris')
    expect(s.store.customDomain.value).toBe('www.lea.fr')
  })
})

describe('load', () => {
  test('a stored document is held as it is; the state is read; the first page is selected', async () => {
    const doc = defaultSite('Studio', counterSource())
    const s = setup({ 'GET /api/site': () => siteAnswer(doc, { isPublished: 1, isDirty: 'true', publishedAt: '2025-01-01T00:00:00.000Z', unreadMessages: 'x' }) })
    s.store.selectedPageId.value = 'gone'
    s.store.selectedBlockId.value = 'gone-too'
    await s.store.load()
    expect(s.store.config.value).toEqual(doc)
    expect([s.store.isPublished.value, s.store.isDirty.value, s.store.publishedAt.value, s.store.unreadMessages.value])
      .toEqual([true, true, '2025-01-01T00:00:00.000Z', 0])
    expect([s.store.selectedPageId.value, s.store.selectedBlockId.value, s.store.loaded.value, s.store.loading.value])
      .toEqual([doc.pages[0].id, null, true, false])
    expect(s.puts()).toHaveLength(0)
  })

  test('no document: the starter from the covers, saved at once in one PUT; its photos\' addresses asked', async () => {
    const s = setup({
      'GET /api/site': () => siteAnswer(null),
      'GET /api/sessions/covers?count=6': () => ok({ covers: { s1: [{ id: 'c1', thumbUrl: 'x' }], s2: [{ id: 'c2', thumbUrl: 'y' }] } }),
    }, { sessionIds: ['s2', 's1'] })
    await s.store.load()
    expect(s.calls()).toEqual(['GET /api/site', 'GET /api/sessions/covers?count=6', 'PUT /api/site',
      'GET /api/photos/session/s2/urls', 'GET /api/photos/session/s1/urls'])
    const sent = (s.puts()[0].body as { config: SiteDocument }).config
    expect(sent).toEqual(s.store.config.value)
    expect(sent.identity.email).toBe('lea@example.test')
    expect(sent.pages[0].blocks.map((b) => b.type)).toEqual(['hero', 'gallery'])
    expect(s.store.saveState.value).toBe('saved')
  })

  test('a failed covers call gives a document without photos; a failed save keeps it held with error', async () => {
    const s = setup({ 'GET /api/site': () => siteAnswer(null), 'GET /api/sessions/covers?count=6': () => refused(), 'PUT /api/site': () => refused() })
    await s.store.load()
    expect(s.store.config.value?.pages[0].blocks.map((b) => b.type)).toEqual(['hero'])
    expect([s.store.saveState.value, s.store.loaded.value]).toEqual(['error', true])
  })

  test('the starter waits for the user; with none even then, nothing is built or saved', async () => {
    const s = setup({ 'GET /api/site': () => siteAnswer(null), 'GET /api/sessions/covers?count=6': () => ok({ covers: {} }) }, { user: null })
    s.fetchUser.mockImplementationOnce(async () => void s.setUser({ name: 'Anne', email: 'anne@example.test' }))
    await s.store.load()
    expect(s.fetchUser).toHaveBeenCalledTimes(1)
    expect(s.store.config.value?.identity).toMatchObject({ siteTitle: 'Anne', email: 'anne@example.test' })

    const t = setup({ 'GET /api/site': () => siteAnswer(null) }, { user: null })
    await t.store.load()
    expect([t.store.config.value, t.store.loaded.value, t.store.saveState.value, t.puts().length]).toEqual([null, false, 'error', 0])
    expect(t.calls()).toEqual(['GET /api/site'])
  })

  test('a refused load: error, not loaded, another load may run; a load under way returns at once', async () => {
    const s = setup({ 'GET /api/site': () => refused() })
    await s.store.load()
    expect([s.store.saveState.value, s.store.loaded.value, s.store.loading.value]).toEqual(['error', false, false])
    const held = deferred()
    const t = setup({ 'GET /api/site': () => held.promise })
    const first = t.store.load()
    await t.store.load()
    expect(t.calls()).toEqual(['GET /api/site'])
    held.resolve(siteAnswer(defaultSite('x')))
    await first
    expect(t.store.loaded.value).toBe(true)
  })
})

describe('sign-out', () => {
  test('during a load: the next account loads at once and the late answer changes nothing', async () => {
    const first = deferred()
    let n = 0
    const mine = defaultSite('Compte B')
    const s = setup({ 'GET /api/site': () => (n++ === 0 ? first.promise : siteAnswer(mine)) })
    const late = s.store.load()
    await tick()
    s.store.reset()
    expect(s.store.loading.value).toBe(false)
    await s.store.load()
    expect(s.store.config.value?.identity.siteTitle).toBe('Compte B')
    first.resolve(siteAnswer(defaultSite('Compte A'), { isPublished: true }))
    await late
    expect([s.store.config.value?.identity.siteTitle, s.store.isPublished.value]).toEqual(['Compte B', false])
  })

  test('during a save and with a save due: nothing more is sent; the next account\'s save does not wait', async () => {
    const held = deferred()
    let n = 0
    const s = withDoc({ 'PUT /api/site': () => (n++ === 0 ? held.promise : ok()) })
    s.store.isPublished.value = true
    s.store.customDomain.value = 'www.a.fr'
    const saving = s.store.saveNow()
    await tick()
    s.store.touch()
    s.store.reset()
    expect([s.store.config.value, s.store.isPublished.value, s.store.customDomain.value, s.store.isDirty.value, s.store.saveState.value])
      .toEqual([null, false, null, false, 'idle'])
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.puts()).toHaveLength(1)
    s.store.config.value = defaultSite('Compte B')
    expect(await s.store.saveNow()).toBe(true)
    expect(s.puts()).toHaveLength(2)
    held.resolve(refused())
    expect(await saving).toBe(false)
    expect(s.store.saveState.value).toBe('saved')
  })

  test('an open picker is answered with null and closed; late addresses and messages change nothing', async () => {
    const urls = deferred()
    const msgs = deferred()
    const s = withDoc({ 'GET /api/photos/session/s1/urls': () => urls.promise, 'GET /api/site/messages': () => msgs.promise })
    const pick = s.store.requestPhotos(true)
    const fetching = s.store.ensureUrls([{ photoId: 'p1', sessionId: 's1' }])
    const reading = s.store.fetchMessages()
    await tick()
    s.store.reset()
    expect(await pick).toBeNull()
    expect([s.store.pickerOpen.value, s.store.pickerMulti.value]).toEqual([false, false])
    urls.resolve(ok({ urls: { p1: { thumbUrl: 't', previewUrl: 'w' } } }))
    msgs.resolve(ok([{ id: 'm1', sender_name: 'A', message: 'x', created_at: '2025', read_at: null }]))
    await fetching
    await reading
    expect(s.store.srcOf({ photoId: 'p1', sessionId: 's1' })).toEqual({ thumb: '', web: '' })
    expect([s.store.messages.value, s.store.unreadMessages.value]).toEqual([[], 0])
    // The session is not left marked as being fetched.
    s.store.config.value = defaultSite('B')
    await s.store.ensureUrls([{ photoId: 'p1', sessionId: 's1' }])
    expect(s.calls().filter((c) => c.endsWith('/urls'))).toHaveLength(2)
  })

  test('device stays', () => {
    const s = withDoc()
    s.store.device.value = 'mobile'
    s.store.reset()
    expect(s.store.device.value).toBe('mobile')
  })
})

describe('photos', () => {
  test('two requests: the first answers null; the choice reaches the second and its addresses are fetched', async () => {
    const s = withDoc({ 'GET /api/photos/session/s9/urls': () => ok({ urls: {} }) })
    const first = s.store.requestPhotos(false)
    const second = s.store.requestPhotos(true)
    expect(await first).toBeNull()
    expect([s.store.pickerOpen.value, s.store.pickerMulti.value]).toEqual([true, true])
    const chosen: PhotoRef[] = [{ photoId: 'p', sessionId: 's9' }]
    s.store.resolvePicker(chosen)
    expect(await second).toEqual(chosen)
    expect(s.store.pickerOpen.value).toBe(false)
    await tick()
    expect(s.calls()).toEqual(['GET /api/photos/session/s9/urls'])
    s.store.resolvePicker(null)
  })

  test('ensureUrls: one call per session, a session in flight skipped, the answer cached whole for 12 minutes', async () => {
    const held = deferred()
    const s = withDoc({
      'GET /api/photos/session/s1/urls': () => held.promise,
      'GET /api/photos/session/s2/urls': () => ok({ urls: { q1: { thumbUrl: 'tq', webUrl: 'wq' } } }),
      'GET /api/photos/session/a%2F..%2Fb/urls': () => ok({ urls: {} }),
    })
    const start = s.src.now()
    const run = s.store.ensureUrls([
      { photoId: 'p1', sessionId: 's1' }, { photoId: 'p2', sessionId: 's1' }, { photoId: 'q1', sessionId: 's2' },
      { photoId: 'x', sessionId: 'a/../b' },
    ])
    await tick()
    await s.store.ensureUrls([{ photoId: 'p3', sessionId: 's1' }])
    expect(s.calls()).toEqual(['GET /api/photos/session/s1/urls', 'GET /api/photos/session/s2/urls', 'GET /api/photos/session/a%2F..%2Fb/urls'])
    expect(s.store.srcOf({ photoId: 'q1', sessionId: 's2' })).toEqual({ thumb: 'tq', web: 'wq' })
    held.resolve(ok({ urls: { p1: { thumbUrl: 't1', previewUrl: 'v1', webUrl: 'w1' }, p9: { thumbUrl: 't9' } } }))
    await run
    expect(s.store.srcOf({ photoId: 'p1', sessionId: 's1' })).toEqual({ thumb: 't1', web: 'v1' })
    expect(s.store.srcOf({ photoId: 'p9', sessionId: 's1' })).toEqual({ thumb: 't9', web: '' })
    expect(s.store.srcOf(null)).toEqual({ thumb: '', web: '' })

    s.src.set(start + 12 * 60 * 1000)
    await s.store.ensureUrls([{ photoId: 'q1', sessionId: 's2' }])
    expect(s.calls()).toHaveLength(3)
    s.src.set(start + 12 * 60 * 1000 + 1)
    await s.store.ensureUrls([{ photoId: 'q1', sessionId: 's2' }])
    expect(s.calls()).toHaveLength(4)
  })

  test('ensureUrls also reads the photos\' records in one lookup: sizeOf gives their pixel size, null while unknown', async () => {
    const s = setup({
      'GET /api/photos/session/s1/urls': () => ok({ urls: {} }),
      'POST /api/photos/lookup': () => ok({ photos: [{ id: 'p1', width: 1280, height: 853 }, { id: 'p2', width: 0, height: 0 }], urls: {} }),
    }, { records: true })
    expect(s.store.sizeOf({ photoId: 'p1', sessionId: 's1' })).toBeNull()
    await s.store.ensureUrls([{ photoId: 'p1', sessionId: 's1' }, { photoId: 'p2', sessionId: 's1' }, { photoId: 'p3', sessionId: 's1' }])
    expect(s.calls().sort()).toEqual(['GET /api/photos/session/s1/urls', 'POST /api/photos/lookup'])
    expect(s.seen.find((r) => r.method === 'POST')?.body).toEqual({ ids: ['p1', 'p2', 'p3'] })
    expect(s.store.sizeOf({ photoId: 'p1', sessionId: 's1' })).toEqual({ width: 1280, height: 853 })
    expect(s.store.sizeOf({ photoId: 'p2', sessionId: 's1' })).toBeNull()
    expect(s.store.sizeOf({ photoId: 'p3', sessionId: 's1' })).toBeNull()
    expect(s.store.sizeOf(null)).toBeNull()
  })

  test('a refused lookup leaves the sizes unknown and the addresses fetched', async () => {
    const s = setup({
      'GET /api/photos/session/s1/urls': () => ok({ urls: { p1: { thumbUrl: 't1', webUrl: 'w1' } } }),
      'POST /api/photos/lookup': () => refused(),
    }, { records: true })
    await s.store.ensureUrls([{ photoId: 'p1', sessionId: 's1' }])
    expect(s.store.srcOf({ photoId: 'p1', sessionId: 's1' })).toEqual({ thumb: 't1', web: 'w1' })
    expect(s.store.sizeOf({ photoId: 'p1', sessionId: 's1' })).toBeNull()
  })

  test('a refused call changes nothing', async () => {
    const s = withDoc({ 'GET /api/photos/session/s1/urls': () => refused() })
    await s.store.ensureUrls([{ photoId: 'p1', sessionId: 's1' }])
    expect(s.store.srcOf({ photoId: 'p1', sessionId: 's1' })).toEqual({ thumb: '', web: '' })
  })
})

describe('pages', () => {
  test('addPage: a unique slug, one text block, selected; null without a document', () => {
    const s = withDoc()
    const page = s.store.addPage('Contact')!
    expect([page.slug, page.blocks.map((b) => b.type), s.store.currentPage.value?.id]).toEqual(['contact-2', ['text'], page.id])
    expect(s.store.saveState.value).toBe('saving')
    s.store.config.value = null
    expect(s.store.addPage('x')).toBeNull()
  })

  test.each([
    ['renaming Portfolio (slug set by hand) to Portfolio gives back portfolio', (s: ReturnType<typeof withDoc>) => {
      s.store.setPageSlug(s.ids()[1], 'Portfolio 2024')
      expect(s.slugs()[1]).toBe('portfolio-2024')
      s.store.renamePage(s.ids()[1], '  Portfolio ')
    }, ['', 'portfolio', 'contact'], ['Accueil', 'Portfolio', 'Contact']],
    ['renaming to Contact clashes', (s: ReturnType<typeof withDoc>) => s.store.renamePage(s.ids()[1], 'Contact'),
      ['', 'contact-2', 'contact'], ['Accueil', 'Contact', 'Contact']],
    ['renaming the home page keeps its empty slug', (s: ReturnType<typeof withDoc>) => s.store.renamePage(s.ids()[0], 'Bienvenue'),
      ['', 'portfolio', 'contact'], ['Bienvenue', 'Portfolio', 'Contact']],
    ['renaming to blanks changes nothing', (s: ReturnType<typeof withDoc>) => s.store.renamePage(s.ids()[1], '   '),
      ['', 'portfolio', 'contact'], ['Accueil', 'Portfolio', 'Contact']],
    ['setPageSlug of symbols or on the home page changes nothing', (s: ReturnType<typeof withDoc>) => {
      s.store.setPageSlug(s.ids()[1], '*** !!')
      s.store.setPageSlug(s.ids()[0], 'accueil')
    }, ['', 'portfolio', 'contact'], ['Accueil', 'Portfolio', 'Contact']],
    ['setPageSlug onto a taken slug is numbered', (s: ReturnType<typeof withDoc>) => s.store.setPageSlug(s.ids()[1], 'Contact'),
      ['', 'contact-2', 'contact'], ['Accueil', 'Portfolio', 'Contact']],
  ])('%s', (_name, act, slugs, titles) => {
    const s = withDoc()
    act(s)
    expect(s.slugs()).toEqual(slugs)
    expect(s.store.config.value!.pages.map((p) => p.title)).toEqual(titles)
  })

  test('setHomePage: the old home page titled Contact takes contact-2, the chosen one "" and the front', () => {
    const s = withDoc()
    s.page(0).title = 'Contact'
    const [home, , contact] = s.ids()
    s.store.selectPage(s.ids()[1])
    s.store.setHomePage(contact)
    expect(s.ids()).toEqual([contact, home, s.ids()[2]])
    expect(s.slugs()).toEqual(['', 'contact-2', 'portfolio'])
    expect(s.store.selectedPageId.value).not.toBe(contact)
    const before = JSON.stringify(s.store.config.value)
    s.store.setHomePage(contact)
    expect(JSON.stringify(s.store.config.value)).toBe(before)
  })

  test('moves: neighbours only, clamped positions, nothing outside the list', () => {
    const s = withDoc()
    const [a, b, c] = s.ids()
    s.store.movePage(a, -1)
    s.store.movePage(c, 1)
    expect(s.ids()).toEqual([a, b, c])
    expect(s.store.saveState.value).toBe('idle')
    s.store.movePage(a, 1)
    expect(s.ids()).toEqual([b, a, c])
    s.store.movePageTo(b, 99)
    expect(s.ids()).toEqual([a, c, b])
    s.store.movePageTo(b, -5)
    expect(s.ids()).toEqual([b, a, c])
    s.store.movePage('nope', 1)
    s.store.togglePageNav(a)
    expect(s.page(1).inNav).toBe(false)
  })

  test('removePage: not the home page, not the last page; the selected page gives way to the first', () => {
    const s = withDoc()
    const [home, portfolio, contact] = s.ids()
    s.store.removePage(home)
    s.store.selectPage(portfolio)
    s.store.removePage(portfolio)
    expect(s.ids()).toEqual([home, contact])
    expect(s.store.selectedPageId.value).toBe(home)
    s.store.removePage(contact)
    expect(s.ids()).toEqual([home])
    s.store.removePage(home)
    expect(s.ids()).toEqual([home])
  })

  test('duplicatePage of the home page is an ordinary page with fresh ids, after it, selected', () => {
    const s = withDoc()
    const hero = s.page(0).blocks[0]
    if (hero.type === 'hero') hero.photo = { photoId: 'p1', sessionId: 's1' }
    s.store.duplicatePage(s.ids()[0])
    const copy = s.page(1)
    expect([copy.title, copy.slug, copy.inNav, s.store.selectedPageId.value]).toEqual(['Accueil (copie)', 'accueil-copie', true, copy.id])
    expect(copy.blocks[0]).toEqual({ ...hero, id: copy.blocks[0].id })
    expect(copy.blocks[0].id).not.toBe(hero.id)
    expect(copy.blocks[0]).not.toBe(hero)
    expect(s.slugs().filter((x) => x === '')).toHaveLength(1)
  })
})

describe('blocks', () => {
  test('addBlock at the end, beyond the end, before the first; selected with the panel on auto', () => {
    const s = withDoc()
    const page = s.ids()[1]
    s.store.panelTab.value = 'design'
    const a = s.store.addBlock(page, 'text')!
    const b = s.store.addBlock(page, 'spacer', 99)!
    const c = s.store.addBlock(page, 'gallery', -3)!
    expect(s.page(1).blocks.map((x) => x.id)).toEqual([c.id, expect.any(String), a.id, b.id])
    expect([s.store.selectedBlock.value?.id, s.store.panelTab.value]).toEqual([c.id, 'auto'])
    expect(s.store.addBlock('nope', 'text')).toBeNull()
  })

  test('remove, move, duplicate', () => {
    const s = withDoc()
    const page = s.ids()[1]
    const [x] = s.page(1).blocks.map((b) => b.id)
    const y = s.store.addBlock(page, 'text')!.id
    s.store.moveBlock(page, x, -1)
    expect(s.page(1).blocks.map((b) => b.id)).toEqual([x, y])
    s.store.moveBlockTo(page, x, 5)
    expect(s.page(1).blocks.map((b) => b.id)).toEqual([y, x])
    s.store.duplicateBlock(page, y)
    const copy = s.page(1).blocks[1]
    expect([copy.type, s.store.selectedBlockId.value]).toEqual(['text', copy.id])
    s.store.removeBlock(page, copy.id)
    expect([s.page(1).blocks.map((b) => b.id), s.store.selectedBlockId.value]).toEqual([[y, x], null])
    s.store.selectBlock(page, null)
    expect([s.store.selectedPageId.value, s.store.selectedBlockId.value]).toEqual([page, null])
  })
})

describe('messages', () => {
  const M = (id: string, read: boolean) => ({ id, sender_name: id, sender_email: '', message: 'x', created_at: '2025-01-01', read_at: read ? '2025-01-02' : null })

  test('fetch, mark read once, remove; unread never below 0; ids are path segments', async () => {
    const s = withDoc({
      'GET /api/site/messages': () => ok([M('a/b', false), M('m2', true), M('m3', false)]),
      'PUT /api/site/messages/a%2Fb/read': () => ok(),
      'DELETE /api/site/messages/m3': () => ok(),
      'DELETE /api/site/messages/m2': () => refused(),
    })
    await s.store.fetchMessages()
    expect(s.store.unreadMessages.value).toBe(2)
    await Promise.all([s.store.markMessageRead('a/b'), s.store.markMessageRead('a/b')])
    await s.store.markMessageRead('m2')
    expect(s.store.unreadMessages.value).toBe(1)
    expect(s.store.messages.value[0].read_at).toBe(new Date(s.src.now()).toISOString())
    await expect(s.store.removeMessage('m2')).rejects.toThrow('Refusé')
    s.store.unreadMessages.value = 0
    await s.store.removeMessage('m3')
    expect([s.store.messages.value.map((m) => m.id), s.store.unreadMessages.value]).toEqual([['a/b', 'm2'], 0])
    expect(s.calls().filter((c) => c.startsWith('PUT'))).toEqual(['PUT /api/site/messages/a%2Fb/read', 'PUT /api/site/messages/a%2Fb/read'])
  })

  test('a refused list fails with "Messages indisponibles"; a refused mark changes nothing', async () => {
    const s = withDoc({ 'GET /api/site/messages': () => refused(), 'PUT /api/site/messages/m1/read': () => refused() })
    await expect(s.store.fetchMessages()).rejects.toThrow('Messages indisponibles')
    s.store.messages.value = [M('m1', false)]
    s.store.unreadMessages.value = 1
    await s.store.markMessageRead('m1')
    expect([s.store.messages.value[0].read_at, s.store.unreadMessages.value]).toEqual([null, 1])
  })
})

describe('computed', () => {
  test('currentPage falls back to the first page; accountSlug to the empty text', () => {
    const s = withDoc()
    expect(s.store.currentPage.value?.id).toBe(s.ids()[0])
    expect(s.store.accountSlug.value).toBe('lea')
    s.setUser({ name: 'x', slug: null })
    const t = setup({}, { user: { name: 'x', slug: null } })
    expect(t.store.accountSlug.value).toBe('')
    expect(t.store.currentPage.value).toBeNull()
  })
})
