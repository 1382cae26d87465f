import { describe, expect, test, vi } from 'vitest'
import { deferred, type Answer } from '../../cloud/testApi'
import type { Photo } from '../../shell/records'
import { cleanTitle, normalizePhoto } from './usePhotos'
import { A, B, C, V, rec, photo, ok, setup, ids } from './photosTestStore'

describe('normalizePhoto', () => {
  test.each([
    ['version "3"', { version: '3' }, 'version', 3],
    ['version "0"', { version: '0' }, 'version', 1],
    ['version missing', {}, 'version', 1],
    ['version "x"', { version: 'x' }, 'version', 1],
    ['media_type "Video"', { media_type: 'Video' }, 'media_type', 'photo'],
    ['media_type "video"', { media_type: 'video' }, 'media_type', 'video'],
    ['width "4000"', { width: '4000' }, 'width', 4000],
    ['width missing', {}, 'width', null],
    ['height null', { height: null }, 'height', null],
    ['file size "12"', { file_size_bytes: '12' }, 'file_size_bytes', 12],
    ['is_trashed 1', { is_trashed: 1 }, 'is_trashed', true],
    ['is_trashed missing', {}, 'is_trashed', false],
    ['title missing', {}, 'title', null],
    ['renditions as received', { video_renditions: '[720,1080]' }, 'video_renditions', '[720,1080]'],
  ])('%s', (_name, extra, key, want) => {
    expect(normalizePhoto(rec(A, extra))[key as keyof Photo]).toBe(want)
  })

  test('sync_state is kept as received and stays absent when missing', () => {
    expect(normalizePhoto(rec(A, { sync_state: 'synced' })).sync_state).toBe('synced')
    expect('sync_state' in normalizePhoto(rec(A))).toBe(false)
  })
})

describe('loading', () => {
  test('two loads of different sessions: only the second shows, whatever order the answers come in', async () => {
    for (const order of ['first-first', 'second-first']) {
      const one = deferred()
      const two = deferred()
      const s = setup({ routes: { '/api/photos/session/s1': () => one.promise, '/api/photos/session/s2': () => two.promise,
        '/api/photos/session/s2/urls': () => ok({ urls: {} }) } })
      const first = s.store.load('s1')
      const second = s.store.load('s2')
      const answers = [() => one.resolve(ok([rec(A)])), () => two.resolve(ok([rec(B, { session_id: 's2' })]))]
      if (order === 'second-first') answers.reverse()
      for (const a of answers) a()
      await Promise.all([first, second])
      expect(ids(s.store.photos.value), order).toEqual([B])
      expect(s.store.loading.value).toBe(false)
    }
  })

  test('load of another session empties the former list at once; an answer made with another token is dropped', async () => {
    const later = deferred()
    const s = setup({ routes: { '/api/photos/session/s2': () => later.promise } })
    await s.store.load('s1')
    expect(ids(s.store.photos.value)).toEqual([A, B])
    s.store.selectOne(A)
    const pending = s.store.load('s2')
    expect(s.store.photos.value).toEqual([])
    expect(s.store.selectedIds.value.size).toBe(0)
    s.setToken('other')
    later.resolve(ok([rec(C)]))
    await pending
    expect(s.store.photos.value).toEqual([])
  })

  test('an unreadable list shows an empty one; reload fails with its text; loadTrash keeps a former session’s trash until it answers', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const s = setup({ routes: { '/api/photos/session/s1?trashed=true': () => ok([rec(C, { is_trashed: true })]),
      '/api/photos/session/s2': () => ({ status: 500, body: { error: 'x' } }), '/api/photos/session/s2?trashed=true': () => ({ status: 500 }) } })
    await s.store.load('s1')
    await s.store.loadTrash('s1')
    await s.store.load('s2')
    expect(s.store.photos.value).toEqual([])
    expect(ids(s.store.trashed.value)).toEqual([C])
    await expect(s.store.reload()).rejects.toThrow('Contenu de la séance introuvable')
    await s.store.loadTrash('s2')
    expect(s.store.trashed.value).toEqual([])
    err.mockRestore()
  })

  test('ensureLoaded loads only another session', async () => {
    const s = setup()
    await s.store.ensureLoaded('s1')
    await s.store.ensureLoaded('s1')
    expect(s.log.filter((l) => l === 'GET /api/photos/session/s1')).toHaveLength(1)
    expect(s.store.loadedSessionId.value).toBe('s1')
  })
})

describe('title', () => {
  test.each([
    ['blanks only', '   ', null],
    ['trimmed', '  Le bouquet ', 'Le bouquet'],
    ['300 characters', 'x'.repeat(300), 'x'.repeat(255)],
    ['a pair on the boundary', 'x'.repeat(254) + '😀' + 'y', 'x'.repeat(254)],
    ['a pair before the boundary', 'x'.repeat(253) + '😀' + 'y', 'x'.repeat(253) + '😀'],
  ])('cleanTitle: %s', (_name, text, want) => {
    expect(cleanTitle(text)).toBe(want)
  })

  test('sends the clean title; the current title sends nothing; a failure restores the former one', async () => {
    let status = 200
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]), [`PUT /api/photos/${A}`]: () => ({ status }) } })
    await s.store.load('s1')
    await s.store.setTitle(A, '  Avant ')
    expect(s.seen.some((r) => r.method === 'PUT')).toBe(false)
    await s.store.setTitle(A, '   ')
    expect(s.seen.at(-1)?.body).toEqual({ title: null })
    expect(s.store.photos.value[0].title).toBeNull()
    status = 500
    await expect(s.store.setTitle(A, 'Après')).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBeNull()
  })

  test('a request that cannot be sent restores the title too', async () => {
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]),
      [`PUT /api/photos/${A}`]: () => Promise.reject(new TypeError('Failed to fetch')) } })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await s.store.load('s1')
    await expect(s.store.setTitle(A, 'Après')).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBe('Avant')
    err.mockRestore()
  })

  test('a failed save does not undo a title typed after it', async () => {
    const first = deferred()
    let calls = 0
    const s = setup({ routes: { '/api/photos/session/s1': () => ok([rec(A, { title: 'Avant' })]),
      [`PUT /api/photos/${A}`]: () => (++calls === 1 ? first.promise : ok({})) } })
    await s.store.load('s1')
    const failing = s.store.setTitle(A, 'Un')
    await s.store.setTitle(A, 'Deux')
    first.resolve({ status: 500 })
    await expect(failing).rejects.toThrow('Le titre n’a pas pu être enregistré')
    expect(s.store.photos.value[0].title).toBe('Deux')
  })
})

describe('move', () => {
  test('an empty list answers 0 without a request; a refusal fails with the service text; success reloads', async () => {
    let answer: Answer = { status: 404, body: { error: 'Séance introuvable' } }
    const s = setup({ routes: { 'POST /api/photos/move': () => answer } })
    await s.store.load('s1')
    expect(await s.store.movePhotos([], 's2')).toBe(0)
    expect(s.seen.some((r) => r.path === '/api/photos/move')).toBe(false)
    await expect(s.store.movePhotos([A], 's2')).rejects.toThrow('Séance introuvable')
    answer = { status: 500, body: 'x' }
    await expect(s.store.movePhotos([A], 's2')).rejects.toThrow('Déplacement impossible')
    answer = ok({ moved: 1 })
    s.log.length = 0
    expect(await s.store.movePhotos([A], 's2')).toBe(1)
    expect(s.seen.at(-3)?.body).toEqual({ photoIds: [A], sessionId: 's2' })
    expect(s.log).toEqual(['POST /api/photos/move', 'GET /api/photos/session/s1', 'local_variants', 'sessions'])
  })
})

describe('backup marks', () => {
  test('pending, unsaved, synced, and none before the destinations load', async () => {
    const s = setup()
    const p = photo(A)
    const v = photo(V, { media_type: 'video' })
    const state = (x: Photo) => s.store.backupOf(x).state
    expect(s.store.backupOf(p)).toEqual({ state: 'synced', copies: 1 })
    s.videos.failures.value = new Map([[V, 'Encodage impossible : x']])
    expect([state(p), state(v)]).toEqual(['synced', 'unsaved'])
    s.jobs.set(V, { stage: 'queued' })
    expect(state(v)).toBe('pending')
    s.importer.sessionsWithSyncFailures.value = new Set(['s1'])
    expect(state(p)).toBe('unsaved')
    Object.assign(s.importer, {})
    s.importer.busy.value = true
    s.importer.activeSessionId.value = 's1'
    s.importer.phase.value = 'syncing'
    expect(state(p)).toBe('pending')
    s.importer.phase.value = 'registering'
    expect(state(p)).toBe('unsaved')
    s.importer.sessionsWithSyncFailures.value = new Set()
    s.destinations.destinationCount.value = 0
    expect(s.store.backupOf(p)).toEqual({ state: 'unsaved', copies: 0 })
    s.destinations.loaded.value = false
    expect(state(p)).toBeNull()
  })

  test('an item a destination is known (or may be) to lack is not saved; a pending state still wins', () => {
    const s = setup()
    const state = (x: Photo) => s.store.backupOf(x).state
    s.lacking.add(A)
    expect(s.store.backupOf(photo(A))).toEqual({ state: 'unsaved', copies: 1 })
    expect(state(photo(B))).toBe('synced')
    s.importer.busy.value = true
    s.importer.activeSessionId.value = 's1'
    s.importer.phase.value = 'processing'
    expect(state(photo(A))).toBe('pending')
  })
})
