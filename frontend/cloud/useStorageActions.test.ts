import { describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { createFakeHost } from '../shell/host-fake'
import type { S3Config } from './useDestinations'
import { scriptedApi as fakeApi } from './testApi'
import { createStorageActions, type DestBackupResult } from './useStorageActions'

const cfg = (id: string): S3Config => ({ endpoint: `http://s3/${id}`, bucket: `b-${id}`, region: 'eu', accessKeyId: `AK${id}`, secretAccessKey: `SK${id}`, destId: id })
const names: Record<string, string> = { a: 'Maison', b: 'Bureau' }
const item = (id: string, extra: Record<string, unknown> = {}) => ({ id, session_id: 's1', format: 'JPG', version: 2, file_size_bytes: 100, media_type: 'photo', ...extra })

function make(opts: { items?: unknown[]; itemsStatus?: number; configs?: S3Config[]; analysis?: unknown; desktop?: boolean; commands?: Record<string, (a: Record<string, unknown>) => unknown> } = {}) {
  const { api, seen } = fakeApi({
    'GET /api/photos/session/s1': () => ({ status: opts.itemsStatus ?? 200, body: opts.items ?? [item('m1'), item('m2')] }),
  })
  const h = createFakeHost({
    isDesktop: opts.desktop ?? true,
    commands: {
      analyze_backups: () => opts.analysis,
      flush_local_storage: () => 4096,
      ...(opts.commands ?? {}),
    },
  })
  const updateSession = vi.fn(async () => {})
  const configs = opts.configs ?? [cfg('a'), cfg('b')]
  const store = createStorageActions({
    api, host: h,
    destinations: {
      resolveConfigs: async () => configs,
      readyAccountPrefix: async () => 'u1',
      destinationName: (id, fallback) => names[id] ?? fallback ?? id,
      destinationCount: shallowRef(configs.length),
    },
    cacheDir: async () => '/lib',
    updateSession,
  })
  const invoked = () => h.calls.filter((c) => c.kind === 'invoke').map((c) => c.name)
  return { store, h, seen, updateSession, invoked }
}

const ok = (bucket: string, n = 2): DestBackupResult => ({ bucket, validated: n, total: n, missingKeys: [], error: null })
const analysis = (dests: DestBackupResult[] | null) => ({
  buckets: [], sessions: dests === null ? [] : [{ sessionId: 's1', dests }],
})
const refused = (why: string) =>
  `Espace local conservé : la sauvegarde cloud n’est pas complète (${why}). Utilisez « Vérifier la sauvegarde » puis « Réparer », et réessayez.`

describe('freeing the local originals', () => {
  test('complete on every destination: analyses the session, frees the originals, marks it cloud', async () => {
    const { store, h, updateSession, invoked } = make({ analysis: analysis([ok('b-a'), ok('b-b')]) })
    expect(await store.flushLocal('s1', 'originals')).toBe(4096)
    expect(invoked()).toEqual(['analyze_backups', 'flush_local_storage'])
    expect(h.calls[0].args).toEqual({
      sessions: [{ id: 's1', images: [
        { id: 'm1', format: 'JPG', version: 2, mediaType: 'photo', videoRenditions: null, originalBytes: 100 },
        { id: 'm2', format: 'JPG', version: 2, mediaType: 'photo', videoRenditions: null, originalBytes: 100 },
      ] }],
      s3Configs: [cfg('a'), cfg('b')], accountPrefix: 'u1',
    })
    expect(h.calls[1].args).toEqual({ destDir: '/lib', level: 'originals', uuids: ['m1', 'm2'] })
    expect(updateSession).toHaveBeenCalledWith('s1', { localState: 'cloud' })
    expect(store.busy.value).toBe(false)
  })

  const cases: { name: string; configs?: S3Config[]; answer: unknown; text: string }[] = [
    { name: 'one destination unreachable', answer: analysis([ok('b-a'), { bucket: 'b-b', validated: 0, total: 0, missingKeys: [], error: 'connexion refusée' }]), text: refused('« Bureau » est injoignable') },
    { name: 'one object missing', answer: analysis([ok('b-a'), { bucket: 'b-b', validated: 1, total: 2, missingKeys: ['u1/m2/original.jpg'], error: null }]), text: refused('1 élément(s) pas encore sauvegardé(s) sur « Bureau »') },
    { name: 'sizes differ (8 of 10 validated)', answer: analysis([{ bucket: 'b-a', validated: 8, total: 10, missingKeys: ['k1', 'k2'], error: null }, ok('b-b')]), text: refused('2 élément(s) pas encore sauvegardé(s) sur « Maison »') },
    { name: 'no destination', configs: [], answer: analysis([]), text: 'Aucune destination cloud configurée — la séance n’a pas de copie de sauvegarde, l’espace local est conservé.' },
    { name: 'empty analysis', answer: analysis(null), text: refused('aucune destination vérifiable') },
    { name: 'an answer without sessions', answer: {}, text: refused('aucune destination vérifiable') },
    { name: 'a destination left out of the answer', answer: analysis([ok('b-a')]), text: refused('« Bureau » est injoignable') },
  ]
  test.each(cases)('$name → refused, nothing freed', async ({ configs, answer, text }) => {
    const { store, invoked, updateSession } = make({ configs, analysis: answer })
    await expect(store.flushLocal('s1', 'originals')).rejects.toThrow(text)
    expect(invoked()).not.toContain('flush_local_storage')
    expect(updateSession).not.toHaveBeenCalled()
    expect(store.busy.value).toBe(false)
  })

  test('a session without items answers 0 and calls no command; outside the desktop window too', async () => {
    const empty = make({ items: [] })
    expect(await empty.store.flushLocal('s1', 'originals')).toBe(0)
    expect(empty.invoked()).toEqual([])
    const web = make({ desktop: false, analysis: analysis([ok('b-a'), ok('b-b')]) })
    expect(await web.store.flushLocal('s1', 'originals')).toBe(0)
    expect(web.invoked()).toEqual([])
    expect(web.seen).toEqual([])
  })

  test('items that cannot be read fail with their text; a failing analysis passes its text on', async () => {
    await expect(make({ itemsStatus: 500 }).store.flushLocal('s1', 'originals')).rejects.toThrow('Contenu de la séance introuvable')
    const broken = make({ commands: { analyze_backups: () => { throw new Error('délai dépassé') } } })
    await expect(broken.store.flushLocal('s1', 'originals')).rejects.toThrow('délai dépassé')
    expect(broken.invoked()).toEqual(['analyze_backups'])
  })
})

describe('verifying, repairing, fetching back', () => {
  test('validate sends ImageInfo records and keeps the report; clearReport and reset drop it', async () => {
    const report = { destinations: [{ destId: 'a', bucket: 'b-a', totalExpected: 2, totalFound: 2, missingFiles: [], extraFiles: [], error: null }] }
    const { store, h } = make({ commands: { validate_s3_sync: () => report } })
    expect(await store.validate('s1')).toEqual(report)
    expect(h.calls[0].args.images).toEqual([
      { id: 'm1', format: 'JPG', version: 2, mediaType: 'photo', videoRenditions: null },
      { id: 'm2', format: 'JPG', version: 2, mediaType: 'photo', videoRenditions: null },
    ])
    expect(store.report.value).toEqual(report)
    store.clearReport()
    expect(store.report.value).toBeNull()
    await store.validate('s1')
    store.reset()
    expect(store.report.value).toBeNull()
    await expect(make({ desktop: false }).store.validate('s1')).rejects.toThrow('Validation disponible uniquement dans l’app desktop')
  })

  test('repair: empty keys answer 0 without a call; unknown destination fails; by bucket or id', async () => {
    const { store, h, invoked } = make({ commands: { repair_s3_sync: (a) => (a.missingFiles as string[]).length } })
    expect(await store.repair('a', [])).toBe(0)
    expect(invoked()).toEqual([])
    await expect(store.repair('zz', ['k'])).rejects.toThrow('Destination introuvable')
    expect(await store.repair('b-b', ['k1', 'k2'])).toBe(2)
    expect(h.calls[0].args).toEqual({ missingFiles: ['k1', 'k2'], destDir: '/lib', s3Config: cfg('b'), accountPrefix: 'u1' })
  })

  test('fetch: the second destination serves what the first lacks; one console error', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { store, h, updateSession } = make({
      items: [item('m1', { version: null }), item('m2', { format: 'CR3' })],
      commands: { download_from_s3: (a) => { if (a.uuid === 'm2' && (a.s3Config as S3Config).destId === 'a') throw new Error('absent') } },
    })
    await store.downloadOriginals('s1')
    expect(h.calls.map((c) => [c.args.uuid, c.args.variant, (c.args.s3Config as S3Config).destId, c.args.version])).toEqual([
      ['m1', 'original.jpg', 'a', 1], ['m2', 'original.cr3', 'a', 2], ['m2', 'original.cr3', 'b', 2],
    ])
    expect(err).toHaveBeenCalledTimes(1)
    expect(err.mock.calls[0][0]).toBe('downloadOriginals m2:')
    expect(updateSession).toHaveBeenCalledWith('s1', { localState: 'local' })
    err.mockRestore()
  })

  test('fetch: one of 20 items on no destination → partial, fails with the count 1', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const items = Array.from({ length: 20 }, (_, i) => item(`m${i}`))
    const { store, updateSession } = make({ items, commands: { download_from_s3: (a) => { if (a.uuid === 'm7') throw new Error('absent') } } })
    await expect(store.downloadOriginals('s1')).rejects.toThrow('1 fichier(s) n’ont pas pu être retéléchargés — la séance est partiellement en local. Réessayez plus tard.')
    expect(updateSession).toHaveBeenCalledWith('s1', { localState: 'partial' })
    await expect(make({ configs: [] }).store.downloadOriginals('s1')).rejects.toThrow('Aucune destination cloud configurée')
    err.mockRestore()
  })
})
