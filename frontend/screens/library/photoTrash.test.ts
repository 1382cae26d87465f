import { describe, expect, test } from 'vitest'
import { createPendingFileDeletions, PENDING_FILE_DELETIONS_KEY } from './pendingFileDeletions'
import { FILES_NOT_DELETED } from './photoTrash'
import { A, B, C, V, rec, ok, config, memoryStorage, setup, ids } from './photosTestStore'

describe('trash and restore', () => {
  test('every PUT at once, then reload, the sessions and the selection; the failures counted', async () => {
    const s = setup({ routes: {
      [`PUT /api/photos/${A}`]: () => ok({}),
      [`PUT /api/photos/${B}`]: () => ({ status: 500, body: { error: 'x' } }),
    } })
    await s.store.load('s1')
    s.store.selectAll()
    s.log.length = 0
    await expect(s.store.trashPhotos([A, B])).rejects.toThrow('1 élément(s) n’ont pas pu être mis à la corbeille')
    expect(s.log).toEqual([`PUT /api/photos/${A}`, `PUT /api/photos/${B}`, 'GET /api/photos/session/s1', 'local_variants', 'sessions'])
    expect(s.seen.filter((r) => r.method === 'PUT').map((r) => r.body)).toEqual([{ isTrashed: true }, { isTrashed: true }])
    expect(s.store.selectedIds.value.size).toBe(0)
    await expect(s.store.restorePhotos([B])).rejects.toThrow('1 élément(s) n’ont pas pu être restaurés')
    expect(s.seen.filter((r) => r.method === 'PUT').at(-1)?.body).toEqual({ isTrashed: false })
  })

  test('a request that cannot be sent fails with the network text before any reload', async () => {
    const s = setup({ routes: { [`PUT /api/photos/${A}`]: () => Promise.reject(new TypeError('Failed to fetch')) } })
    await s.store.load('s1')
    s.log.length = 0
    await expect(s.store.trashPhotos([A])).rejects.toThrow('Service injoignable — vérifiez la connexion')
    expect(s.log).toEqual([`PUT /api/photos/${A}`])
  })

  test('requestTrash then confirmTrash trashes those items; an empty request is ignored', async () => {
    const s = setup({ routes: { [`PUT /api/photos/${A}`]: () => ok({}) } })
    await s.store.load('s1')
    s.store.requestTrash([])
    expect(s.store.trashRequest.value).toBeNull()
    s.store.requestTrash([A])
    await s.store.confirmTrash()
    expect(s.store.trashRequest.value).toBeNull()
    expect(s.seen.some((r) => r.method === 'PUT' && r.path === `/api/photos/${A}`)).toBe(true)
  })
})

describe('a trash request belongs to its session', () => {
  test.each([
    ['the same session loaded again', (st: ReturnType<typeof setup>['store']) => st.load('s1'), [A]],
    ['another session loaded', (st: ReturnType<typeof setup>['store']) => st.load('s2'), null],
    ['the same session through ensureLoaded', (st: ReturnType<typeof setup>['store']) => st.ensureLoaded('s1'), [A]],
    ['another one through ensureLoaded (a delivery of another session)', (st: ReturnType<typeof setup>['store']) => st.ensureLoaded('s2'), null],
    ['no session any more', async (st: ReturnType<typeof setup>['store']) => st.reset(), null],
  ])('requested in s1, then %s: %j', async (_, next, left) => {
    const s = setup({ routes: { '/api/photos/session/s2': () => ok([rec(C, { session_id: 's2' })]), [`PUT /api/photos/${A}`]: () => ok({}) } })
    await s.store.load('s1')
    s.store.requestTrash([A])
    await next(s.store)
    expect(s.store.trashRequest.value).toEqual(left)
    await s.store.confirmTrash()
    expect(s.seen.filter((r) => r.method === 'PUT').map((r) => r.path)).toEqual(left ? [`/api/photos/${A}`] : [])
  })
})

describe('trashing in the loupe', () => {
  test.each([
    // view, the item trashed → the loupe item and the selection afterwards
    ['loupe', 'the loupe item', [A], B, [B]],
    ['loupe', 'another item', [B], A, [A]],
    ['grid', 'the selected item', [A], null, []],
  ])('%s, trashing %s: the loupe item is also the selection', async (mode, _, trashedIds, loupe, selected) => {
    let live = [A, B]
    const s = setup({ routes: {
      '/api/photos/session/s1': () => ok(live.map((id) => rec(id))),
      [`PUT /api/photos/${A}`]: () => ((live = live.filter((x) => x !== A)), ok({})),
      [`PUT /api/photos/${B}`]: () => ((live = live.filter((x) => x !== B)), ok({})),
    } })
    await s.store.load('s1')
    if (mode === 'loupe') {
      s.store.setLoupe(A)
      s.store.enterLoupe()
    } else s.store.selectOne(A)
    s.store.requestTrash(trashedIds)
    await s.store.confirmTrash()
    expect(s.store.loupeId.value).toBe(mode === 'loupe' ? loupe : null)
    expect([...s.store.selectedIds.value]).toEqual(selected)
  })

  test('the last item trashed in the loupe: nothing to select', async () => {
    let live = [A]
    const s = setup({ routes: {
      '/api/photos/session/s1': () => ok(live.map((id) => rec(id))),
      [`PUT /api/photos/${A}`]: () => ((live = []), ok({})),
    } })
    await s.store.load('s1')
    s.store.setLoupe(A)
    s.store.enterLoupe()
    await s.store.trashPhotos([A])
    expect(s.store.selectedIds.value.size).toBe(0)
  })
})

describe('emptying the trash', () => {
  const trash = (...list: string[]) => () => ok(list.map((id) => rec(id, { is_trashed: true })))

  test('records first, then the files everywhere, then the trash, the sessions and the selection', async () => {
    let rows = [A, B]
    const s = setup({ routes: {
      '/api/photos/session/s1?trashed=true': () => trash(...rows)(),
      'DELETE /api/photos/session/s1/trash': () => ((rows = []), ok({ removed: 2, ids: [A, B] })),
    } })
    await s.store.load('s1')
    s.log.length = 0
    expect(await s.store.emptyTrash('s1')).toBe(2)
    expect(s.log).toEqual(['GET /api/photos/session/s1?trashed=true', 'GET /api/photos/session/s1/urls?trashed=true', 'local_variants',
      'resolveConfigs', 'DELETE /api/photos/session/s1/trash', 'delete_image_files', 'GET /api/photos/session/s1?trashed=true', 'sessions'])
    expect(s.host.calls.at(-1)?.args).toEqual({ uuids: [A, B], destDir: '/lib/', s3Configs: [config], accountPrefix: 'u1' })
    expect(s.store.trashed.value).toEqual([])
  })

  test('only the fetched ids the service says it removed lose their files', async () => {
    const s = setup({ routes: {
      '/api/photos/session/s1?trashed=true': trash(A, B, 'odd-id'),
      'DELETE /api/photos/session/s1/trash': () => ok({ removed: 2, ids: [A, 'odd-id', C] }),
    } })
    await s.store.load('s1')
    expect(await s.store.emptyTrash('s1')).toBe(2)
    expect(s.host.calls.find((c) => c.name === 'delete_image_files')?.args.uuids).toEqual([A])
  })

  test('a file failure keeps the records removed and reports it', async () => {
    let rows = [A]
    const s = setup({
      routes: { '/api/photos/session/s1?trashed=true': () => trash(...rows)(), 'DELETE /api/photos/session/s1/trash': () => ((rows = []), ok({ removed: 1, ids: [A] })) },
      deleteFiles: () => { throw new Error('Suppression cloud incomplète — les fichiers locaux ont été conservés. b: 403') },
    })
    await s.store.load('s1')
    const e = await s.store.emptyTrash('s1').catch((x: Error) => x)
    expect(String((e as Error).message).startsWith(FILES_NOT_DELETED)).toBe(true)
    expect((e as Error).message).toContain('Suppression cloud incomplète')
    expect(s.store.trashed.value).toEqual([])
    expect(s.fetchSessions).toHaveBeenCalled()
  })

  test.each([
    ['the destination list never loaded', (s: ReturnType<typeof setup>) => void (s.destinations.loaded.value = false), 'Liste des stockages indisponible'],
    ['no account', (s: ReturnType<typeof setup>) => void s.destinations.readyAccountPrefix.mockResolvedValue(null), 'Compte non chargé'],
    ['a refused credentials call', (s: ReturnType<typeof setup>) => void s.destinations.resolveConfigs.mockRejectedValue(new Error('Identifiants introuvables')), 'Identifiants introuvables'],
  ])('%s: fails with its text and deletes nothing', async (_name, arrange, text) => {
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': trash(A), 'DELETE /api/photos/session/s1/trash': () => ok({ removed: 1, ids: [A] }) } })
    await s.store.load('s1')
    arrange(s)
    await expect(s.store.emptyTrash('s1')).rejects.toThrow(text)
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
    expect(s.host.calls.some((c) => c.name === 'delete_image_files')).toBe(false)
  })

  test('a protected session answers 409: its text, no file touched', async () => {
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': trash(A),
      'DELETE /api/photos/session/s1/trash': () => ({ status: 409, body: { error: 'Cette séance est protégée contre la suppression' } }) } })
    await s.store.load('s1')
    await expect(s.store.emptyTrash('s1')).rejects.toThrow('Cette séance est protégée contre la suppression')
    expect(s.host.calls.some((c) => c.name === 'delete_image_files')).toBe(false)
    expect(ids(s.store.trashed.value)).toEqual([A])
  })

  test('an unreadable trash is not an empty one: it fails and the trash shown stays', async () => {
    let status = 200
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': () => (status === 200 ? trash(A)() : { status }) } })
    await s.store.load('s1')
    await s.store.loadTrash('s1')
    status = 500
    await expect(s.store.emptyTrash('s1')).rejects.toThrow('Contenu de la séance introuvable')
    expect(ids(s.store.trashed.value)).toEqual([A])
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
  })

  describe('files left by an emptying', () => {
    const LOCAL_LEFT = 'Fichiers locaux non supprimés : /lib/' + A
    const CLOUD_LEFT = 'Suppression cloud incomplète — les fichiers locaux ont été conservés. b : connexion impossible (timeout)'
    const held = (s: ReturnType<typeof setup>) => JSON.parse(s.storage.held.get(PENDING_FILE_DELETIONS_KEY) ?? '{}')

    /** A trash of A (photo) and V (video) that the service empties; the file step answers as `files` says, call by call. */
    function emptying(files: (string | null)[], storage = memoryStorage()) {
      let rows = [A, V]
      const answers = [...files]
      return setup({
        storage,
        routes: {
          '/api/photos/session/s1?trashed=true': () => ok(rows.map((id) => rec(id, { is_trashed: true, media_type: id === V ? 'video' : 'photo' }))),
          'DELETE /api/photos/session/s1/trash': () => {
            const ids = rows
            rows = []
            return ok({ removed: ids.length, ids })
          },
        },
        deleteFiles: () => {
          const failure = answers.shift() ?? null
          if (failure !== null) throw failure
          return 3
        },
      })
    }

    test.each([
      ['a destination failing', CLOUD_LEFT],
      ['local folders left after the cloud side went', LOCAL_LEFT],
    ])('%s: the text shows, never a success, and the ids are kept for this account', async (_what, text) => {
      const s = emptying([text])
      await s.store.load('s1')
      await expect(s.store.emptyTrash('s1')).rejects.toThrow(FILES_NOT_DELETED + text)
      expect(held(s)).toEqual({ u1: [{ id: A, media_type: 'photo' }, { id: V, media_type: 'video' }] })
      expect(s.store.pendingFiles.value.map((f) => f.id)).toEqual([A, V])
      expect(s.store.trashed.value).toEqual([])
      // What the destinations answer is checked again.
      expect(s.destinations.testAll).toHaveBeenCalledTimes(1)
    })

    // Each row: what the file step answers, call by call, over two emptyings
    // (the second is the retry, the trash being empty by then); the outcome
    // of the retry; what is still kept.
    test.each<[string, (string | null)[], string | number, string[]]>([
      ['the retry fails again: its text, the ids still kept', [CLOUD_LEFT, LOCAL_LEFT], FILES_NOT_DELETED + LOCAL_LEFT, [A, V]],
      ['the retry deletes them: answers their number, nothing kept', [CLOUD_LEFT, null], 2, []],
    ])('%s', async (_what, files, outcome, kept) => {
      const s = emptying(files)
      await s.store.load('s1')
      await s.store.emptyTrash('s1').catch(() => {})
      s.log.length = 0
      const retry = s.store.emptyTrash('s1')
      if (typeof outcome === 'string') await expect(retry).rejects.toThrow(outcome)
      else expect(await retry).toBe(outcome)
      // The retry asks for the kept ids' files and removes no record.
      expect(s.log.filter((l) => l.startsWith('DELETE') || l === 'delete_image_files')).toEqual(['delete_image_files'])
      expect(s.host.calls.filter((c) => c.name === 'delete_image_files').at(-1)?.args.uuids).toEqual([A, V])
      expect(s.store.pendingFiles.value.map((f) => f.id)).toEqual(kept)
      expect(s.storage.held.has(PENDING_FILE_DELETIONS_KEY)).toBe(kept.length > 0)
    })

    test('the next emptying deletes the files left first, then this trash; while they cannot go, no record goes', async () => {
      const storage = memoryStorage()
      createPendingFileDeletions(storage).add('u1', [{ id: C, media_type: 'photo' }])
      createPendingFileDeletions(storage).add('someone-else', [{ id: B, media_type: 'photo' }])
      const refused = emptying([CLOUD_LEFT], storage)
      await refused.store.load('s1')
      await expect(refused.store.emptyTrash('s1')).rejects.toThrow(FILES_NOT_DELETED + CLOUD_LEFT)
      expect(refused.log.some((l) => l.startsWith('DELETE'))).toBe(false)

      const s = emptying([null, null], storage)
      await s.store.load('s1')
      s.log.length = 0
      expect(await s.store.emptyTrash('s1')).toBe(3)
      expect(s.host.calls.filter((c) => c.name === 'delete_image_files').map((c) => c.args.uuids)).toEqual([[C], [A, V]])
      expect(s.log.indexOf('delete_image_files')).toBeLessThan(s.log.indexOf('DELETE /api/photos/session/s1/trash'))
      // Another account's ids stay for that account.
      expect(held(s)).toEqual({ 'someone-else': [{ id: B, media_type: 'photo' }] })
    })
  })

  test('an empty trash answers 0 without a DELETE; a plain browser removes the records only', async () => {
    const s = setup()
    expect(await s.store.emptyTrash('s1')).toBe(0)
    expect(s.log.some((l) => l.startsWith('DELETE'))).toBe(false)
    const b = setup({ desktop: false, routes: { '/api/photos/session/s1?trashed=true': trash(A), 'DELETE /api/photos/session/s1/trash': () => ok({ removed: 1, ids: [A] }) } })
    await b.store.load('s1')
    expect(await b.store.emptyTrash('s1')).toBe(1)
    expect(b.host.calls).toEqual([])
    expect(b.destinations.resolveConfigs).not.toHaveBeenCalled()
  })
})
