import { describe, expect, test, vi } from 'vitest'
import { createApi } from './api'
import type { Session } from './records'
import { createAccountKind as useAccountKindFor } from './useAccountKind'
import { createSessionsStore, groupSessions, HOME_SORT_LABELS, normaliseSession, SESSION_SORT_LABELS, sortSessions } from './useSessions'

const S = (over: Partial<Session> & { id: string }): Session => ({
  name: over.id, type: 'autre', shoot_date: null, created_at: '2025-01-01T10:00:00Z', location: null, client_id: null,
  photo_count: 0, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'local', ...over,
})

describe('sort labels', () => {
  test('both names, keys in order', () => {
    expect(HOME_SORT_LABELS).toBe(SESSION_SORT_LABELS)
    expect(Object.entries(SESSION_SORT_LABELS)).toEqual([
      ['date-desc', 'Plus récentes'], ['date-asc', 'Plus anciennes'], ['photos-desc', 'Les plus fournies'],
      ['photos-asc', 'Les moins fournies'], ['size-desc', 'Plus volumineuses'], ['size-asc', 'Moins volumineuses'],
      ['local-desc', 'Espace local (du plus lourd)'], ['name-asc', 'Nom (A → Z)'],
    ])
  })
})

describe('normalising', () => {
  test('counts become numbers, the flag a boolean, the rest stays', () => {
    const s = normaliseSession({ id: '1', name: 'n', photo_count: '12', video_count: 'x', delete_protected: 1, local_state: 'cloud' })
    expect(s.photo_count).toBe(12)
    expect(s.video_count).toBe(0)
    expect(s.total_size_bytes).toBe(0)
    expect(s.delete_protected).toBe(true)
    expect(s.local_state).toBe('cloud')
    expect(normaliseSession({ id: '2', delete_protected: 'false' }).delete_protected).toBe(false)
  })
})

describe('sorting', () => {
  const list = [
    S({ id: 'a', name: 'éclair', shoot_date: '2025-03-01', photo_count: 5, total_size_bytes: 500, local_state: 'cloud' }),
    S({ id: 'b', name: 'Zèbre', created_at: '2025-05-02T08:00:00Z', photo_count: 2, total_size_bytes: 100 }),
    S({ id: 'c', name: 'alpha', shoot_date: '2024-12-24', photo_count: 5, total_size_bytes: 300, local_state: 'partial' }),
    S({ id: 'd', name: 'Élan', shoot_date: '2025-03-01', photo_count: 0, total_size_bytes: 0 }),
  ]
  test.each([
    ['date-desc', ['b', 'a', 'd', 'c']],
    ['unknown', ['b', 'a', 'd', 'c']],
    ['date-asc', ['c', 'a', 'd', 'b']],
    ['photos-desc', ['a', 'c', 'b', 'd']],
    ['photos-asc', ['d', 'b', 'a', 'c']],
    ['size-desc', ['a', 'c', 'b', 'd']],
    ['size-asc', ['d', 'b', 'c', 'a']],
    ['local-desc', ['c', 'b', 'a', 'd']],
    ['name-asc', ['alpha', 'éclair', 'Élan', 'Zèbre']],
  ])('%s', (key, order) => {
    const sorted = sortSessions(list, key)
    expect(key === 'name-asc' ? sorted.map((s) => s.name) : sorted.map((s) => s.id)).toEqual(order)
    expect(list.map((s) => s.id)).toEqual(['a', 'b', 'c', 'd'])
  })

  test('local-desc puts every cloud session after those with local bytes', () => {
    const l = [S({ id: 'big', total_size_bytes: 10 ** 12, local_state: 'cloud' }), S({ id: 'small', total_size_bytes: 1 })]
    expect(sortSessions(l, 'local-desc').map((s) => s.id)).toEqual(['small', 'big'])
  })

  test('month groups, newest first, dated by created_at without shoot_date', () => {
    const groups = groupSessions(list)
    expect(groups.map((g) => [g.key, g.label, g.items.map((s) => s.id)])).toEqual([
      ['2025-05', 'Mai 2025', ['b']],
      ['2025-03', 'Mars 2025', ['a', 'd']],
      ['2024-12', 'Décembre 2024', ['c']],
    ])
  })
})

function fakeService(initial: Record<string, unknown>[]) {
  let rows = initial
  const requests: { method: string; path: string; body?: string }[] = []
  let token: string | null = 't1'
  const answers: ((path: string, method: string) => Response | null | Promise<Response | null>)[] = []
  const fetchFake = async (url: string | URL | Request, init?: RequestInit) => {
    const path = String(url).replace('https://api.test', '')
    const method = init?.method ?? 'GET'
    requests.push({ method, path, body: init?.body as string | undefined })
    for (const a of answers) {
      const r = await a(path, method)
      if (r) return r
    }
    if (method === 'GET') return Response.json(rows)
    if (method === 'POST') {
      rows = [...rows, { id: 'new', name: 'Nouvelle' }]
      return Response.json({ id: 'new' }, { status: 201 })
    }
    return Response.json({ ok: true })
  }
  const api = createApi({ fetch: fetchFake as typeof fetch, baseUrl: () => 'https://api.test', token: () => token, events: new EventTarget() })
  const store = createSessionsStore({ api, token: () => token })
  return {
    store, requests, answers,
    setRows: (r: Record<string, unknown>[]) => (rows = r),
    setToken: (t: string | null) => (token = t),
  }
}

describe('useSessions', () => {
  test('fetch normalises, selection cleared when the session is gone', async () => {
    const f = fakeService([{ id: 'a', photo_count: '3' }, { id: 'b' }])
    await f.store.fetchSessions()
    expect(f.store.sessions.value.map((s) => s.photo_count)).toEqual([3, 0])
    expect(f.store.loaded.value).toBe(true)
    f.store.select('b')
    expect(f.store.selectedSession.value?.id).toBe('b')
    f.setRows([{ id: 'a' }])
    await f.store.fetchSessions()
    expect(f.store.selectedId.value).toBeNull()
    expect(f.store.loading.value).toBe(false)
  })

  test('a failed status keeps the list silently; a network failure is logged', async () => {
    const f = fakeService([{ id: 'a' }])
    await f.store.fetchSessions()
    f.answers.push(() => Response.json({ error: 'x' }, { status: 500 }))
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await f.store.fetchSessions()
    expect(f.store.sessions.value.map((s) => s.id)).toEqual(['a'])
    expect(log).not.toHaveBeenCalled()
    f.answers[0] = () => { throw new TypeError('fetch failed') }
    await f.store.fetchSessions()
    expect(f.store.sessions.value.map((s) => s.id)).toEqual(['a'])
    expect(log.mock.calls[0][0]).toBe('fetchSessions error:')
    expect(f.store.loading.value).toBe(false)
    log.mockRestore()
  })

  test('an older answer never overwrites a newer one', async () => {
    const f = fakeService([])
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    f.answers.push(async (_p, m) => {
      if (m !== 'GET' || f.requests.length !== 1) return null
      await gate
      return Response.json([{ id: 'old' }])
    })
    const first = f.store.fetchSessions()
    f.setRows([{ id: 'new' }])
    await f.store.fetchSessions()
    release()
    await first
    expect(f.store.sessions.value.map((s) => s.id)).toEqual(['new'])
  })

  test('an answer made for a previous sign-in is dropped', async () => {
    const f = fakeService([{ id: 'theirs' }])
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    f.answers.push(async () => (await gate, null))
    const load = f.store.fetchSessions()
    f.store.reset()
    f.setToken('t2')
    release()
    await load
    expect(f.store.sessions.value).toEqual([])
    expect(f.store.loaded.value).toBe(false)
  })

  test('create posts JSON, reloads, selects and answers the id', async () => {
    const f = fakeService([])
    const id = await f.store.createSession({ name: 'Nouvelle', type: 'autre', shootDate: null, location: null, clientId: null })
    expect(id).toBe('new')
    expect(f.store.selectedId.value).toBe('new')
    expect(f.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['POST /api/sessions', 'GET /api/sessions'])
    expect(JSON.parse(f.requests[0].body!)).toEqual({ name: 'Nouvelle', type: 'autre', shootDate: null, location: null, clientId: null })
  })

  test.each([
    ['createSession', { error: 'Nom requis' }, 'Nom requis'],
    ['createSession', null, 'Création impossible'],
    ['updateSession', null, 'Modification impossible'],
    ['removeSession', { error: 'Protégée' }, 'Protégée'],
    ['removeSession', null, 'Suppression impossible'],
  ])('%s failing with %j raises %s and does not reload', async (op, body, message) => {
    const f = fakeService([])
    f.answers.push((_p, m) => (m === 'GET' ? null : body ? Response.json(body, { status: 400 }) : new Response('<html>', { status: 502 })))
    const run = op === 'createSession' ? f.store.createSession({ name: 'x', type: 'autre', shootDate: null, location: null, clientId: null })
      : op === 'updateSession' ? f.store.updateSession('a', { name: 'y' }) : f.store.removeSession('a')
    await expect(run).rejects.toThrow(message)
    expect(f.requests.filter((r) => r.method === 'GET')).toHaveLength(0)
  })

  test('ids are one encoded path segment', async () => {
    const f = fakeService([])
    await f.store.updateSession('a/../b?x', { name: 'y' })
    await f.store.setProtection('s 1', true)
    await f.store.removeSession('s#2')
    expect(f.requests.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path} ${r.body ?? ''}`)).toEqual([
      'PUT /api/sessions/a%2F..%2Fb%3Fx {"name":"y"}',
      'PUT /api/sessions/s%201 {"deleteProtected":true}',
      'DELETE /api/sessions/s%232 ',
    ])
    await expect(f.store.removeSession('..')).rejects.toThrow('Identifiant invalide')
  })

  test('removing the selected session clears the selection', async () => {
    const f = fakeService([{ id: 'a' }])
    await f.store.fetchSessions()
    f.store.select('a')
    f.setRows([{ id: 'a' }])
    f.answers.push((_p, m) => (m === 'DELETE' ? Response.json({ ok: true }) : null))
    await f.store.removeSession('a')
    expect(f.store.selectedId.value).toBeNull()
  })

  test('reset empties everything', async () => {
    const f = fakeService([{ id: 'a' }])
    await f.store.fetchSessions()
    f.store.select('a')
    f.store.reset()
    expect([f.store.sessions.value, f.store.selectedId.value, f.store.loaded.value]).toEqual([[], null, false])
  })

  test('account kind follows the list', async () => {
    const f = fakeService([{ id: 'a', photo_count: 3, video_count: 0 }])
    const { accountKind } = useAccountKindFor(f.store)
    expect(accountKind.value).toBe('photo')
    await f.store.fetchSessions()
    expect(accountKind.value).toBe('photo')
    f.setRows([{ id: 'a', photo_count: 3, video_count: 3 }])
    await f.store.fetchSessions()
    expect(accountKind.value).toBe('video')
    f.setRows([{ id: 'a', photo_count: 3, video_count: 3 }, { id: 'b', photo_count: 1 }])
    await f.store.fetchSessions()
    expect(accountKind.value).toBe('mixed')
  })
})
