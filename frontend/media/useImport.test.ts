import { mount } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createApi } from '../shell/api'
import { createFakeHost, type FakeHost } from '../shell/host-fake'
import { createImportStore, filterMedia, folderNameOf, type ImportDeps, type ImportStore } from './useImport'

// The banner reads `useImport()`: a test may hand it a store of its own.
const banner = vi.hoisted(() => ({ store: null as ImportStore | null }))
vi.mock('./useImport', async (orig) => {
  const real = await orig<typeof import('./useImport')>()
  return { ...real, useImport: () => banner.store ?? real.useImport() }
})

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`
const item = (n: number, mediaType = 'photo') => ({
  uuid: uuid(n), originalFilename: `f${n}.jpg`, format: 'jpg', width: 10, height: 10, fileSizeBytes: 5, exif: {},
  mediaType, durationMs: null, videoRenditions: null, videoCodec: mediaType === 'video' ? 'h264' : null,
})
const cfg = (id: string) => ({ endpoint: 'e', bucket: `b-${id}`, region: '', accessKeyId: 'a', secretAccessKey: 's', destId: id })

interface Script {
  prepared?: ReturnType<typeof item>[]
  failed?: { path: string; error: string }[]
  noThumb?: string[]
  configs?: ReturnType<typeof cfg>[]
  register?: number
  prefix?: () => Promise<string | null>
  sync?: (h: FakeHost, args: Record<string, unknown>) => void
}

function make(s: Script = {}) {
  const requests: { path: string; body: unknown }[] = []
  const fetchFake = async (url: string, init: RequestInit) => {
    requests.push({ path: url.replace('https://api.test', ''), body: init.body ? JSON.parse(String(init.body)) : null })
    return new Response('{}', { status: s.register ?? 200 })
  }
  const api = createApi({ fetch: fetchFake as unknown as typeof fetch, baseUrl: () => 'https://api.test', token: () => 't', events: new EventTarget() })
  const h = createFakeHost()
  h.commands.prepare_images = ({ filePaths }) => {
    const prepared = s.prepared ?? (filePaths as string[]).map((_, i) => item(i + 1))
    for (const p of prepared) h.emit('image-prepared', p)
    return { prepared, failed: s.failed ?? [] }
  }
  h.commands.generate_variants = ({ uuids }) => {
    for (const u of uuids as string[]) h.emit('image-processed', { uuid: u })
    return s.noThumb ?? []
  }
  h.commands.start_s3_sync = (args) => {
    s.sync?.(h, args)
    return null
  }
  const deps: ImportDeps = {
    host: h, api,
    cacheDir: async () => '/lib',
    createSession: vi.fn(async () => 'new-session'),
    fetchSessions: vi.fn(async () => {}),
    watermark: () => ({ enabled: true, text: '© X' }),
    resolveConfigs: vi.fn(async () => s.configs ?? [cfg('d1'), cfg('d2')]),
    accountPrefix: s.prefix ?? (async () => 'u1'),
    enqueueVideos: vi.fn(async () => {}),
  }
  return { store: createImportStore(deps), h, deps, requests }
}

/** Scripted upload events: one destination of two fails `failedOn` files. */
const uploads = (total: number, failedOn: number, batch = 'import') => (h: FakeHost) => {
  setTimeout(() => {
    for (const d of ['d1', 'd2']) h.emit('s3-dest-sync-start', { destId: d, bucket: `b-${d}`, total, batch })
    for (let i = 0; i < total; i++) h.emit('s3-sync-progress', { destId: 'd1', bucket: 'b-d1', batch })
    for (let i = 0; i < total; i++) h.emit('s3-sync-progress', { destId: 'd2', bucket: 'b-d2', batch })
    h.emit('s3-dest-sync-complete', { destId: 'd1', bucket: 'b-d1', total, failed: 0, batch })
    h.emit('s3-dest-sync-complete', { destId: 'd2', bucket: 'b-d2', total, failed: failedOn, batch })
    h.emit('s3-sync-complete', { failed: failedOn, batch })
  }, 0)
}

describe('helpers', () => {
  test('filterMedia keeps any case and drops other files', () => {
    expect(filterMedia(['/a/x.HEIC', '/a/notes.txt', '/a/README', '/a/b.mov', '/a.b/c'])).toEqual(['/a/x.HEIC', '/a/b.mov'])
  })
  test.each([
    ['/home/me/Shoot 12/a.jpg', 'Shoot 12'],
    ['a.jpg', 'Nouvelle séance'],
    ['C:\\Photos\\Mariage\\a.jpg', 'Mariage'],
  ])('folderNameOf(%s)', (p, name) => expect(folderNameOf(p)).toBe(name))
})

describe('an import', () => {
  test('phases, the registration body, the variants with the watermark, the upload and done', async () => {
    const seen: string[] = []
    const { store, h, requests, deps } = make({ sync: uploads(2, 0) })
    h.listen('image-prepared', () => seen.push(store.phase.value))
    await store.importFiles('s1', ['/p/a.jpg', '/p/b.png'])
    expect(store.phase.value).toBe('syncing')
    await vi.waitFor(() => expect(store.phase.value).toBe('done'))
    expect(seen).toEqual(['preparing', 'preparing'])
    expect(store.prepared.value).toBe(2)
    expect(store.processed.value).toBe(2)
    expect(requests[0].path).toBe('/api/photos/register')
    expect(requests[0].body).toEqual({ sessionId: 's1', photos: [1, 2].map((n) => {
      const { uuid: id, videoCodec: _c, ...rest } = item(n)
      return { id, ...rest }
    }) })
    expect(h.calls.find((c) => c.name === 'generate_variants')?.args).toEqual({ uuids: [uuid(1), uuid(2)], destDir: '/lib', watermark: { enabled: true, text: '© X' } })
    expect(h.calls.find((c) => c.name === 'start_s3_sync')?.args).toEqual({
      uuids: [uuid(1), uuid(2)], destDir: '/lib', s3Configs: [cfg('d1'), cfg('d2')], accountPrefix: 'u1', version: 1, batch: 'import',
    })
    expect(store.syncDestinations.value.map((d) => [d.destId, d.done, d.total, d.complete, d.error])).toEqual([
      ['d1', 2, 2, true, null], ['d2', 2, 2, true, null],
    ])
    expect(store.warningMessage.value).toBeNull()
    expect(deps.fetchSessions).toHaveBeenCalledTimes(2)
  })

  test('one destination failing two files: its error, the sync warning joins the earlier ones, the session is marked', async () => {
    const { store } = make({ failed: [{ path: '/p/bad.jpg', error: 'x' }], prepared: [item(1), item(2)], sync: uploads(2, 2) })
    await store.importFiles('s1', ['/p/a.jpg', '/p/b.jpg', '/p/bad.jpg'])
    expect(store.warningMessage.value).toBe('1 fichier(s) non importé(s) (bad.jpg)')
    await vi.waitFor(() => expect(store.phase.value).toBe('done'))
    expect(store.syncDestinations.value.map((d) => d.error)).toEqual([null, '2 fichier(s) non sauvegardé(s)'])
    expect(store.warningMessage.value).toBe('1 fichier(s) non importé(s) (bad.jpg) · ' +
      '2 envoi(s) cloud en échec — vos fichiers restent sur cet ordinateur. Ouvrez « Stockage & sauvegarde » puis « Réparer » pour relancer.')
    expect([...store.sessionsWithSyncFailures.value]).toEqual(['s1'])
  })

  test('upload events of the video batch are not counted', async () => {
    const { store, h } = make({ sync: () => {} })
    await store.importFiles('s1', ['/p/a.jpg'])
    uploads(1, 1, 'video')(h)
    await new Promise((r) => setTimeout(r, 5))
    expect(store.phase.value).toBe('syncing')
    expect(store.destSync.value.size).toBe(0)
    expect(store.sessionsWithSyncFailures.value.size).toBe(0)
  })

  test('videos only: handed to the video queue, done with no upload of its own', async () => {
    const { store, h, deps } = make({ prepared: [item(1, 'video'), item(2, 'video')] })
    await store.importFiles('s1', ['/v/a.mov', '/v/b.MP4'])
    expect(store.phase.value).toBe('done')
    expect(deps.enqueueVideos).toHaveBeenCalledWith([{ id: uuid(1), version: 1, sessionId: 's1' }, { id: uuid(2), version: 1, sessionId: 's1' }])
    expect(h.calls.some((c) => c.name === 'start_s3_sync')).toBe(false)
    expect(store.syncDestinations.value).toEqual([])
  })

  test('no destination: done with the warning after the earlier ones', async () => {
    const failed = ['a', 'b', 'c', 'd'].map((n) => ({ path: `/p/${n}.jpg`, error: 'bad' }))
    const { store, h } = make({ configs: [], prepared: [item(1)], failed, noThumb: [uuid(1)] })
    await store.importFiles('s1', ['/p/ok.jpg', ...failed.map((f) => f.path)])
    expect(store.phase.value).toBe('done')
    expect(store.warningMessage.value).toBe(
      '4 fichier(s) non importé(s) (a.jpg, b.jpg, c.jpg…) · 1 fichier(s) sans miniature (regénérez les aperçus depuis la séance) · ' +
      'Aucune destination cloud configurée — cet import n’est pas sauvegardé.')
    expect(h.calls.some((c) => c.name === 'start_s3_sync')).toBe(false)
  })

  test.each([
    [{ prepared: [], failed: [{ path: '/p/a.jpg', error: 'unreadable' }, { path: '/p/b.jpg', error: 'x' }] }, 'Aucun fichier importé — 2 fichier(s) illisible(s) (unreadable)'],
    [{ prepared: [] }, 'Aucune image valide à importer'],
    [{ register: 500 }, 'Enregistrement de l’import impossible'],
  ])('stops in error: %#', async (script, text) => {
    const { store } = make(script)
    await store.importFiles('s1', ['/p/a.jpg', '/p/b.jpg'])
    expect(store.phase.value).toBe('error')
    expect(store.errorMessage.value).toBe(text)
  })

  test('a refused key stops the import with its text; the upload is not started', async () => {
    const { store, h, deps } = make()
    deps.resolveConfigs = async () => { throw new Error('Identifiants introuvables') }
    await store.importFiles('s1', ['/p/a.jpg'])
    expect(store.errorMessage.value).toBe('Identifiants introuvables')
    expect(h.calls.some((c) => c.name === 'start_s3_sync')).toBe(false)
  })

  test('a failed command shows the fixed text', async () => {
    const { store, h } = make()
    h.commands.generate_variants = () => { throw 'disk full' }
    await store.importFiles('s1', ['/p/a.jpg'])
    expect(store.errorMessage.value).toBe('Erreur lors de l’import')
  })

  test('the upload waits for the user record; without a user it is not started', async () => {
    let release!: (v: string | null) => void
    const { store, h } = make({ prefix: () => new Promise((r) => (release = r)) })
    const run = store.importFiles('s1', ['/p/a.jpg'])
    await vi.waitFor(() => expect(release).toBeTypeOf('function'))
    expect(h.calls.some((c) => c.name === 'start_s3_sync')).toBe(false)
    release('u7')
    await run
    expect(h.calls.find((c) => c.name === 'start_s3_sync')?.args.accountPrefix).toBe('u7')

    const none = make({ prefix: async () => null })
    await none.store.importFiles('s1', ['/p/a.jpg'])
    expect(none.store.phase.value).toBe('error')
    expect(none.h.calls.some((c) => c.name === 'start_s3_sync')).toBe(false)
  })

  test('a second import while one runs is ignored; a new session is named after the folder', async () => {
    const { store, deps, h } = make({ sync: () => {} })
    await store.importToNewSession(['/x/Shoot 3/a.JPG', '/x/notes.txt'])
    expect(deps.createSession).toHaveBeenCalledWith({ name: 'Shoot 3', type: 'autre' })
    expect(h.calls.find((c) => c.name === 'prepare_images')?.args.filePaths).toEqual(['/x/Shoot 3/a.JPG'])
    expect(store.busy.value).toBe(true)
    await store.importFiles('s2', ['/p/b.jpg'])
    await store.importToNewSession(['/p/c.jpg'])
    expect(h.calls.filter((c) => c.name === 'prepare_images')).toHaveLength(1)
    expect(deps.createSession).toHaveBeenCalledTimes(1)
  })

  test('the picker offers one filter over every extension, several files', async () => {
    const { store, h } = make({ sync: () => {} })
    h.services['dialog.open'] = () => '/p/one.heic'
    await store.pickAndImport('s1')
    expect(h.calls.find((c) => c.name === 'dialog.open')?.args).toEqual({
      multiple: true,
      filters: [{ name: 'Photos et vidéos', extensions: ['jpg', 'jpeg', 'png', 'tif', 'tiff', 'webp', 'heic', 'heif', 'mp4', 'mov', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', 'mpg', 'mpeg', 'webm'] }],
    })
    expect(h.calls.find((c) => c.name === 'prepare_images')?.args.filePaths).toEqual(['/p/one.heic'])
  })
})

describe('the banner', () => {
  test('done with two copies; then an error destination line', async () => {
    const mod = await import('./useImport')
    const store = mod.useImport()
    const { default: Banner } = await import('./ImportBanner.vue')
    const w = mount(Banner)
    expect(w.find('[data-test="import-banner"]').exists()).toBe(false)
    for (const [phase, text] of [['preparing', 'Préparation des fichiers… 0/3'], ['registering', 'Enregistrement…'],
      ['processing', 'Génération des aperçus… 0/3'], ['syncing', 'Sauvegarde dans le cloud…'], ['error', 'Import interrompu']] as const) {
      store.phase.value = phase
      store.total.value = 3
      await nextTick()
      expect(w.find('[data-test="import-label"]').text()).toBe(text)
      expect(w.find('[data-test="import-close"]').exists()).toBe(phase === 'error')
    }
    store.phase.value = 'done'
    store.total.value = 3
    store.imported.value = 3
    store.destSync.value = new Map([
      ['d1', { destId: 'd1', bucket: 'b1', total: 3, done: 3, complete: true, error: null }],
      ['d2', { destId: 'd2', bucket: 'b2', total: 3, done: 3, complete: true, error: null }],
    ])
    await nextTick()
    expect(w.find('[data-test="import-label"]').text()).toBe('3 fichiers importés')
    expect(w.find('[data-test="import-copies"]').text()).toBe('Sauvegardées sur 2 emplacements cloud (×2 copies)')
    expect(w.findAll('[data-test="import-dest"]').map((d) => d.text())).toEqual(['b13/3', 'b23/3'])
    store.destSync.value = new Map([...store.destSync.value, ['d2', { destId: 'd2', bucket: 'b2', total: 3, done: 1, complete: true, error: 'x' }]])
    store.warningMessage.value = 'attention'
    await nextTick()
    expect(w.find('[data-test="import-copies"]').exists()).toBe(false)
    expect(w.findAll('[data-test="import-dest"]')[1].text()).toBe('b2erreur')
    expect(w.find('[data-test="import-warning"]').text()).toBe('attention')
    await w.find('[data-test="import-close"]').trigger('click')
    expect(store.phase.value).toBe('idle')
    w.unmount()
  })
})

describe('the banner at the end of an import', () => {
  const SYNC_FAILED = '2 envoi(s) cloud en échec — vos fichiers restent sur cet ordinateur. Ouvrez « Stockage & sauvegarde » puis « Réparer » pour relancer.'
  const unreadable = ['a', 'b', 'c', 'd'].map((n) => ({ path: `/p/${n}.jpg`, error: 'illisible' }))
  const NOT_IMPORTED = '4 fichier(s) non importé(s) (a.jpg, b.jpg, c.jpg…)'
  test.each([
    { name: 'all imported', files: 1, failed: [], uploadFailures: 0, label: '1 fichier importé', warning: null,
      copies: 'Sauvegardée sur 2 emplacements cloud (×2 copies)' },
    { name: 'some unreadable', files: 7, failed: unreadable, uploadFailures: 0, label: '3 fichiers importés', warning: NOT_IMPORTED, copies: null },
    { name: 'some uploads failed', files: 3, failed: [], uploadFailures: 2, label: '3 fichiers importés', warning: SYNC_FAILED, copies: null },
    { name: 'both', files: 7, failed: unreadable, uploadFailures: 2, label: '3 fichiers importés', warning: `${NOT_IMPORTED} · ${SYNC_FAILED}`, copies: null },
  ])('$name', async ({ files, failed, uploadFailures, label, warning, copies }) => {
    const imported = files - failed.length
    const { store } = make({ prepared: Array.from({ length: imported }, (_, i) => item(i + 1)), failed, sync: uploads(imported, uploadFailures) })
    banner.store = store
    const { default: Banner } = await import('./ImportBanner.vue')
    const w = mount(Banner)
    try {
      await store.importFiles('s1', [...Array.from({ length: imported }, (_, i) => `/p/ok${i}.jpg`), ...failed.map((f) => f.path)])
      await vi.waitFor(() => expect(store.phase.value).toBe('done'))
      await nextTick()
      expect(store.total.value).toBe(files)
      expect(w.find('[data-test="import-label"]').text()).toBe(label)
      expect(w.find('[data-test="import-warning"]').exists() ? w.find('[data-test="import-warning"]').text() : null).toBe(warning)
      expect(w.find('[data-test="import-copies"]').exists() ? w.find('[data-test="import-copies"]').text() : null).toBe(copies)
    } finally {
      w.unmount()
      banner.store = null
    }
  })
})
