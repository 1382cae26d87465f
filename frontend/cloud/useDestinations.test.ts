import { mount } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { nextTick, shallowRef } from 'vue'
import { createFakeHost } from '../shell/host-fake'
import { scriptedApi as fakeApi, type Route } from './testApi'
import { createDestinationsStore } from './useDestinations'


const dest = (id: string, priority: unknown, extra: Record<string, unknown> = {}) => ({
  id, name: `Dest ${id}`, endpoint: `http://s3/${id}`, bucket: `b-${id}`, region: 'eu', access_key_id: `AK${id}`, priority, managed: false, quota_bytes: null, ...extra,
})

function make(routes: Record<string, Route>, opts: { desktop?: boolean; user?: { id: string } | null; loggedIn?: boolean; fetchUser?: () => Promise<void> } = {}) {
  const { api, seen } = fakeApi(routes)
  const h = createFakeHost({ isDesktop: opts.desktop ?? true })
  const user = shallowRef<{ id: string } | null>(opts.user === undefined ? { id: 'u1' } : opts.user)
  const isLoggedIn = shallowRef(opts.loggedIn ?? true)
  const fetchUser = vi.fn(opts.fetchUser ?? (async () => {}))
  const store = createDestinationsStore({ api, token: () => 'tok', host: h, auth: () => ({ user, isLoggedIn, fetchUser }) })
  return { store, seen, h, user, fetchUser }
}

describe('resolving configurations', () => {
  test('ascending priority, equal priorities in list order, a priority that is no number counts as 0', async () => {
    const creds = (id: string) => () => ({ status: 200, body: { name: id, endpoint: `http://s3/${id}`, bucket: `b-${id}`, region: id === 'd' ? null : 'eu', access_key_id: `AK${id}`, secret_access_key: id === 'c' ? undefined : `SK${id}` } })
    const { store, seen } = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 2), dest('b', 1), dest('c', 'x'), dest('d', 1)] }),
      '/api/s3-destinations/a': creds('a'), '/api/s3-destinations/b': creds('b'),
      '/api/s3-destinations/c': creds('c'), '/api/s3-destinations/d': creds('d'),
    })
    const configs = await store.resolveConfigs()
    expect(configs.map((c) => c.destId)).toEqual(['c', 'b', 'd', 'a'])
    expect(configs[0]).toEqual({ endpoint: 'http://s3/c', bucket: 'b-c', region: 'eu', accessKeyId: 'AKc', secretAccessKey: '', destId: 'c' })
    expect(configs[2].region).toBe('')
    expect(seen.map((r) => r.path)).toEqual([
      '/api/s3-destinations', '/api/s3-destinations/c', '/api/s3-destinations/b', '/api/s3-destinations/d', '/api/s3-destinations/a',
    ])
  })

  test('every call fetches every key again; a changed key is used at once', async () => {
    let secret = 'old'
    const { store, seen } = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }),
      '/api/s3-destinations/a': () => ({ status: 200, body: { ...dest('a', 0), secret_access_key: secret } }),
    })
    expect((await store.resolveConfigs())[0].secretAccessKey).toBe('old')
    secret = 'new'
    expect((await store.resolveConfigs())[0].secretAccessKey).toBe('new')
    expect(seen.filter((r) => r.path === '/api/s3-destinations/a')).toHaveLength(2)
    expect(seen.filter((r) => r.path === '/api/s3-destinations')).toHaveLength(1)
  })

  test('a refused credentials call fails the whole call with its text, else the fallback', async () => {
    let answer: { status: number; body?: unknown } = { status: 403, body: { error: 'Accès refusé' } }
    const { store } = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }),
      '/api/s3-destinations/a': () => answer,
    })
    await expect(store.resolveConfigs()).rejects.toThrow('Accès refusé')
    answer = { status: 500 }
    await expect(store.resolveConfigs()).rejects.toThrow('Identifiants introuvables')
  })

  test('a list that cannot be loaded answers empty and leaves loaded false, so the next call loads again', async () => {
    const { store, seen } = make({ 'GET /api/s3-destinations': () => ({ status: 500 }) })
    expect(await store.resolveConfigs()).toEqual([])
    expect(store.loaded.value).toBe(false)
    await store.resolveConfigs()
    expect(seen.filter((r) => r.path === '/api/s3-destinations')).toHaveLength(2)
  })
})

describe('account prefix', () => {
  test('immediate: the user id or empty', () => {
    expect(make({}).store.accountPrefix()).toBe('u1')
    expect(make({}, { user: null }).store.accountPrefix()).toBe('')
  })

  test('a cloud command waits for the user record rather than use an empty prefix', async () => {
    const ctx = make({}, { user: null, fetchUser: async () => void (ctx.user.value = { id: 'u9' }) })
    expect(await ctx.store.readyAccountPrefix()).toBe('u9')
    expect(ctx.fetchUser).toHaveBeenCalledTimes(1)
  })

  test('no user: no prefix, and the connection test is not started', async () => {
    const { store, h, fetchUser } = make({}, { user: null, loggedIn: false })
    h.commands.check_s3_status = () => ({ connected: true, totalObjects: 0, totalSizeBytes: 0, error: null })
    expect(await store.readyAccountPrefix()).toBeNull()
    expect(fetchUser).not.toHaveBeenCalled()
    await expect(store.testConfig({ endpoint: 'e', bucket: 'b', accessKeyId: 'a', secretAccessKey: 's' })).rejects.toThrow('Compte non chargé')
    expect(h.calls.filter((c) => c.name === 'check_s3_status')).toHaveLength(0)
  })
})

describe('connection tests', () => {
  test('init loads the list, then tests every destination with its keys and the account prefix', async () => {
    const { store, h } = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0), dest('b', 1)] }),
      '/api/s3-destinations/a': () => ({ status: 200, body: { ...dest('a', 0), region: null, secret_access_key: 'SKa' } }),
      '/api/s3-destinations/b': () => ({ status: 404, body: { error: 'Destination introuvable' } }),
    })
    h.commands.check_s3_status = () => ({ connected: true, totalObjects: 3, totalSizeBytes: 10, error: null })
    await store.init()
    await vi.waitFor(() => expect(store.status.value.b?.state).toBe('error'))
    await vi.waitFor(() => expect(store.status.value.a?.state).toBe('connected'))
    expect(store.status.value.a).toEqual({ state: 'connected', totalObjects: 3, totalSizeBytes: 10, error: null })
    expect(store.status.value.b.error).toBe('Destination introuvable')
    expect(h.calls.find((c) => c.name === 'check_s3_status')?.args).toEqual({
      s3Config: { endpoint: 'http://s3/a', bucket: 'b-a', region: '', accessKeyId: 'AKa', secretAccessKey: 'SKa' }, accountPrefix: 'u1',
    })
    expect(store.connectedCount.value).toBe(1)
    expect(store.anyConnected.value).toBe(true)
  })

  test('in a plain browser: no test, a fixed answer', async () => {
    const { store } = make({ 'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }) }, { desktop: false })
    await store.init()
    await store.testDestination('a')
    expect(store.status.value).toEqual({})
    expect(await store.testConfig({ endpoint: 'e', bucket: 'b', accessKeyId: 'a', secretAccessKey: 's' })).toEqual({
      connected: false, totalObjects: 0, totalSizeBytes: 0, error: 'Test disponible uniquement dans l’app desktop',
    })
  })
})

describe('writes and names', () => {
  test('create answers the id and reloads; remove forgets the status; fallbacks', async () => {
    const list = [dest('a', 0)]
    const { store, seen } = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: list }),
      'POST /api/s3-destinations': () => ({ status: 201, body: { id: 'n1' } }),
      'DELETE /api/s3-destinations/a': () => ({ status: 204 }),
      'PUT /api/s3-destinations/a': () => ({ status: 500 }),
    })
    expect(await store.createDestination({ name: 'x' })).toBe('n1')
    expect(seen.at(-1)?.path).toBe('/api/s3-destinations')
    store.status.value = { a: { state: 'connected', totalObjects: 0, totalSizeBytes: 0, error: null } }
    await store.removeDestination('a')
    expect(store.status.value).toEqual({})
    await expect(store.updateDestination('a', {})).rejects.toThrow('Modification impossible')
    await expect(store.fetchUsage()).rejects.toThrow('Introuvable')
    const refused = make({ 'POST /api/s3-destinations': () => ({ status: 500 }), 'POST /api/s3-destinations/vantel': () => ({ status: 502, body: 'x' }) })
    await expect(refused.store.createDestination({ name: 'x' })).rejects.toThrow('Ajout impossible')
    await expect(refused.store.createVantelBucket()).rejects.toThrow('Création du stockage Vantel impossible')
  })

  test('destinationName by id or bucket, else the fallback or the text itself', async () => {
    const { store } = make({ 'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0), dest('m', 0, { managed: true })] }) })
    await store.fetchDestinations()
    expect(store.destinationName('a')).toBe('Dest a')
    expect(store.destinationName('b-a')).toBe('Dest a')
    expect(store.destinationName('zz')).toBe('zz')
    expect(store.destinationName('zz', 'bk')).toBe('bk')
    expect(store.managedDestination.value?.id).toBe('m')
  })
})

describe('the dialogs', () => {
  test('form: blanks do nothing, a missing secret is refused, the created id is emitted', async () => {
    const { default: Form } = await import('./S3DestinationFormModal.vue')
    const { useDestinations } = await import('./useDestinations')
    const store = useDestinations()
    const create = vi.spyOn(store, 'createDestination').mockResolvedValue('new-id')
    const w = mount(Form, { attachTo: document.body })
    const set = async (k: string, v: string) => {
      const el = document.querySelector(`[data-test="${k}"]`) as HTMLInputElement
      el.value = v
      el.dispatchEvent(new Event('input'))
      await nextTick()
    }
    const save = () => (document.querySelector('[data-test="dest-save"]') as HTMLButtonElement).click()
    await set('dest-name', '   ')
    await set('dest-endpoint', 'http://127.0.0.1:1')
    await set('dest-bucket', 'b')
    await set('dest-access', 'ak')
    save()
    await nextTick()
    expect(create).not.toHaveBeenCalled()
    await set('dest-name', 'Mon S3')
    await set('dest-region', '  ')
    save()
    await nextTick()
    expect(document.querySelector('[data-test="dest-error"]')?.textContent).toBe('La clé secrète est requise.')
    await set('dest-secret', 'sk')
    save()
    await vi.waitFor(() => expect(w.emitted('saved')).toEqual([['new-id', false]]))
    expect(create).toHaveBeenCalledWith({ name: 'Mon S3', endpoint: 'http://127.0.0.1:1', bucket: 'b', region: null, accessKeyId: 'ak', secretAccessKey: 'sk' })
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  test('form in edit mode: the key is fetched into its field; emptied, no key is sent', async () => {
    const { default: Form } = await import('./S3DestinationFormModal.vue')
    const { useDestinations } = await import('./useDestinations')
    const store = useDestinations()
    vi.spyOn(store, 'fetchCredentials').mockResolvedValue({ name: 'n', endpoint: 'e', bucket: 'b', region: null, accessKeyId: 'ak', secretAccessKey: 'SK' })
    const update = vi.spyOn(store, 'updateDestination').mockResolvedValue(false)
    const w = mount(Form, { props: { destination: dest('a', 0) as never }, attachTo: document.body })
    const secret = () => document.querySelector('[data-test="dest-secret"]') as HTMLInputElement
    await vi.waitFor(() => expect(secret().value).toBe('SK'))
    expect(secret().placeholder).toBe('Inchangée — laissez vide pour conserver')
    secret().value = ''
    secret().dispatchEvent(new Event('input'))
    await nextTick()
    ;(document.querySelector('[data-test="dest-save"]') as HTMLButtonElement).click()
    await vi.waitFor(() => expect(w.emitted('saved')).toEqual([['a', false]]))
    expect(update).toHaveBeenCalledWith('a', { name: 'Dest a', endpoint: 'http://s3/a', bucket: 'b-a', region: 'eu', accessKeyId: 'AKa' })
    w.unmount()
  })

  test('choice dialog with a managed storage: its block is disabled and marked', async () => {
    const { default: Choice } = await import('./AddDestinationChoiceModal.vue')
    const w = mount(Choice, { props: { hasManaged: true }, attachTo: document.body })
    const managed = document.querySelector('[data-test="choice-managed"]') as HTMLButtonElement
    expect(managed.disabled).toBe(true)
    expect(managed.textContent).toContain(' Déjà activé')
    ;(document.querySelector('[data-test="choice-external"]') as HTMLButtonElement).click()
    expect(w.emitted('external')).toHaveLength(1)
    w.unmount()
  })
})

describe('what the interface claims of a destination', () => {
  const ITEMS = ['i1', 'i2', 'i3']
  const lacking = (store: ReturnType<typeof make>['store']) => ITEMS.filter((i) => store.lacks(i))
  const seen = (connected: boolean, covered: string[] = [], missing: string[] = []) =>
    ({ connected, totalObjects: 4, totalSizeBytes: 40, error: connected ? null : 'connect timeout', items: { covered, lacking: missing } })

  type Step = (s: ReturnType<typeof make>) => Promise<unknown> | unknown
  const list = [dest('a', 0), dest('b', 1)]
  // Each row: the steps, then the items shown as lacking on some destination.
  test.each<[string, Step[], string[], boolean?]>([
    ['nothing observed: nothing claimed lacking (a fresh start)', [], []],
    ['a destination added here lacks everything', [(s) => s.store.createDestination({ name: 'c' })], ITEMS],
    ['…not in a plain browser, where nothing observes it', [(s) => s.store.createDestination({ name: 'c' })], [], false],
    ['…until an analysis sees it: then only what it lacks', [
      (s) => s.store.createDestination({ name: 'c' }),
      (s) => s.store.observe('c', s.store.revision('c'), seen(true, ['i1', 'i2'], ['i2'])),
    ], ['i2', 'i3']],
    ['…or an upload stores an item there', [
      (s) => s.store.createDestination({ name: 'c' }),
      (s) => s.h.emit('s3-sync-progress', { destId: 'c', bucket: 'b-c', uuid: 'i3', ok: true, error: null, batch: 'import' }),
    ], ['i1', 'i2']],
    ['an unreachable destination says nothing of its items', [
      (s) => s.store.createDestination({ name: 'c' }),
      (s) => s.store.observe('c', s.store.revision('c'), seen(false, ITEMS, [])),
    ], ITEMS],
    ['a failed deletion: the items may be gone everywhere', [(s) => s.store.doubtItems(['i1', 'i2'])], ['i1', 'i2']],
    ['…until every destination is seen holding them', [
      (s) => s.store.doubtItems(['i1', 'i2']),
      (s) => s.store.observe('a', s.store.revision('a'), seen(true, ITEMS, [])),
    ], ['i1', 'i2']],
    ['…every destination', [
      (s) => s.store.doubtItems(['i1', 'i2']),
      (s) => s.store.observe('a', s.store.revision('a'), seen(true, ITEMS, [])),
      (s) => s.store.observe('b', s.store.revision('b'), seen(true, ['i1', 'i2'], ['i2'])),
    ], ['i2']],
    ['a failed upload', [(s) => s.h.emit('s3-sync-progress', { destId: 'a', bucket: 'b-a', uuid: 'i1', ok: false, error: 'x' })], ['i1']],
    ['an upload to what a destination was before an edit says nothing', [
      (s) => s.h.emit('s3-sync-progress', { destId: 'a', bucket: 'old-bucket', uuid: 'i1', ok: false, error: 'x' }),
    ], []],
    ['an analysis begun before the destination changed says nothing', [
      (s) => s.store.doubtItems(['i1']),
      async (s) => {
        const rev = s.store.revision('a')
        await s.store.updateDestination('a', { endpoint: 'http://elsewhere' })
        s.store.observe('a', rev, seen(true, ITEMS, []))
      },
    ], ITEMS],
    ['a removed destination no longer counts', [
      (s) => s.store.doubtItems(['i1']),
      async (s) => {
        list.splice(0, 2, dest('b', 1))
        await s.store.removeDestination('a')
      },
      (s) => s.store.observe('b', s.store.revision('b'), seen(true, ITEMS, [])),
    ], []],
  ])('%s', async (_what, steps, want, desktop = true) => {
    list.splice(0, list.length, dest('a', 0), dest('b', 1))
    const s = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: list }),
      'POST /api/s3-destinations': () => ((list.push(dest('c', 2))), { status: 201, body: { id: 'c' } }),
      'PUT /api/s3-destinations/a': () => ({ status: 200 }),
      'DELETE /api/s3-destinations/a': () => ({ status: 204 }),
    }, { desktop })
    s.h.commands.check_s3_status = () => ({ connected: true, totalObjects: 0, totalSizeBytes: 0, error: null })
    await s.store.init()
    for (const step of steps) await step(s)
    expect(lacking(s.store)).toEqual(want)
  })

  test('an analysis sets the connection status it observed, unless the destination changed since', async () => {
    const s = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }),
      'PUT /api/s3-destinations/a': () => ({ status: 200 }),
    })
    await s.store.fetchDestinations()
    s.store.observe('a', s.store.revision('a'), seen(false))
    expect(s.store.status.value.a).toEqual({ state: 'error', totalObjects: 4, totalSizeBytes: 40, error: 'connect timeout' })
    expect(s.store.connectedCount.value).toBe(0)
    const rev = s.store.revision('a')
    s.store.observe('a', rev, seen(true))
    expect(s.store.status.value.a).toEqual({ state: 'connected', totalObjects: 4, totalSizeBytes: 40, error: null })
    await s.store.updateDestination('a', { bucket: 'autre' })
    s.store.observe('a', rev, seen(true))
    expect(s.store.status.value.a).toBeUndefined()
  })

  // An edit that points the destination elsewhere drops what was known of
  // it: its status, and what it holds.
  test.each<[string, Record<string, unknown>, boolean]>([
    ['the name only', { name: 'Nouveau nom', endpoint: 'http://s3/a', bucket: 'b-a', region: 'eu', accessKeyId: 'AKa' }, false],
    ['the same values, blanks around', { endpoint: ' http://s3/a ', bucket: 'b-a', region: 'eu', accessKeyId: 'AKa' }, false],
    ['the same secret', { endpoint: 'http://s3/a', secretAccessKey: 'SKa' }, false],
    ['the endpoint', { endpoint: 'http://127.0.0.1:1' }, true],
    ['the bucket', { bucket: 'absent-bucket' }, true],
    ['the region', { region: null }, true],
    ['the access key', { accessKeyId: 'AKz' }, true],
    ['the secret', { secretAccessKey: 'SKz' }, true],
  ])('an edit of %s', async (_what, fields, changed) => {
    const s = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }),
      'GET /api/s3-destinations/a': () => ({ status: 200, body: { ...dest('a', 0), secret_access_key: 'SKa' } }),
      'PUT /api/s3-destinations/a': () => ({ status: 200 }),
    })
    await s.store.fetchDestinations()
    s.store.observe('a', s.store.revision('a'), seen(true, ['i1'], []))
    expect(await s.store.updateDestination('a', fields)).toBe(changed)
    expect(s.store.status.value.a?.state).toBe(changed ? undefined : 'connected')
    expect(s.store.lacks('i1')).toBe(changed)
  })

  test('a test begun before another, or before an edit, does not write its answer', async () => {
    const answers: ((v: unknown) => void)[] = []
    const s = make({
      'GET /api/s3-destinations': () => ({ status: 200, body: [dest('a', 0)] }),
      'GET /api/s3-destinations/a': () => ({ status: 200, body: { ...dest('a', 0), secret_access_key: 'SKa' } }),
      'PUT /api/s3-destinations/a': () => ({ status: 200 }),
    })
    s.h.commands.check_s3_status = () => new Promise((ok) => answers.push(ok))
    await s.store.fetchDestinations()
    const first = s.store.testDestination('a')
    const second = s.store.testDestination('a')
    await vi.waitFor(() => expect(answers).toHaveLength(2))
    answers[1]({ connected: false, totalObjects: 0, totalSizeBytes: 0, error: 'NoSuchBucket' })
    await second
    answers[0]({ connected: true, totalObjects: 1, totalSizeBytes: 1, error: null })
    await first
    expect(s.store.status.value.a).toMatchObject({ state: 'error', error: 'NoSuchBucket' })

    const third = s.store.testDestination('a')
    await vi.waitFor(() => expect(answers).toHaveLength(3))
    await s.store.updateDestination('a', { bucket: 'autre' })
    answers[2]({ connected: true, totalObjects: 1, totalSizeBytes: 1, error: null })
    await third
    expect(s.store.status.value.a).toBeUndefined()
  })
})
