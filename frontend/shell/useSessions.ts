// The account's sessions (shoots): the list, the selection, the home sort and
// the sidebar's month groups.
import { computed, shallowRef } from 'vue'
import { api, readError, seg, type Api } from './api'
import { formatMonthYear } from './format'
import { readCount, readFlag } from './read'
import type { Session, SessionCreateBody, SessionPatchBody } from './records'
import { tokenSlot } from './token'
import { joinAccount } from './account'

export type SessionSort =
  | 'date-desc' | 'date-asc' | 'photos-desc' | 'photos-asc'
  | 'size-desc' | 'size-asc' | 'local-desc' | 'name-asc'

export const SESSION_SORT_LABELS: Readonly<Record<SessionSort, string>> = Object.freeze({
  'date-desc': 'Plus récentes',
  'date-asc': 'Plus anciennes',
  'photos-desc': 'Les plus fournies',
  'photos-asc': 'Les moins fournies',
  'size-desc': 'Plus volumineuses',
  'size-asc': 'Moins volumineuses',
  'local-desc': 'Espace local (du plus lourd)',
  'name-asc': 'Nom (A → Z)',
})
export const HOME_SORT_LABELS = SESSION_SORT_LABELS

export interface SessionGroup {
  key: string
  label: string
  items: Session[]
}

export function normaliseSession(raw: Record<string, unknown>): Session {
  return {
    ...(raw as unknown as Session),
    photo_count: readCount(raw.photo_count),
    video_count: readCount(raw.video_count),
    total_size_bytes: readCount(raw.total_size_bytes),
    delete_protected: readFlag(raw.delete_protected),
  }
}

/** The session date: `shoot_date`, else `created_at`. */
export const sessionDate = (s: Session): string => s.shoot_date || s.created_at || ''

const collator = new Intl.Collator('fr', { sensitivity: 'base' })
const cmpText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)
const localWeight = (s: Session) => (s.local_state === 'cloud' ? 0 : s.total_size_bytes)

export function sortSessions(list: readonly Session[], sort: string): Session[] {
  const by: Record<string, (a: Session, b: Session) => number> = {
    'date-asc': (a, b) => cmpText(sessionDate(a), sessionDate(b)),
    'photos-desc': (a, b) => b.photo_count - a.photo_count,
    'photos-asc': (a, b) => a.photo_count - b.photo_count,
    'size-desc': (a, b) => b.total_size_bytes - a.total_size_bytes,
    'size-asc': (a, b) => a.total_size_bytes - b.total_size_bytes,
    'local-desc': (a, b) => localWeight(b) - localWeight(a),
    'name-asc': (a, b) => collator.compare(a.name ?? '', b.name ?? ''),
  }
  const fallback = (a: Session, b: Session) => cmpText(sessionDate(b), sessionDate(a))
  return [...list].sort(by[sort] ?? fallback)
}

export function groupSessions(list: readonly Session[]): SessionGroup[] {
  const groups: SessionGroup[] = []
  const byKey = new Map<string, SessionGroup>()
  for (const s of sortSessions(list, 'date-desc')) {
    const date = sessionDate(s)
    const key = date.slice(0, 7)
    let g = byKey.get(key)
    if (!g) {
      g = { key, label: formatMonthYear(date), items: [] }
      byKey.set(key, g)
      groups.push(g)
    }
    g.items.push(s)
  }
  return groups
}

export interface SessionsDeps {
  api: Api
  token: () => string | null
}

export function createSessionsStore({ api: client, token }: SessionsDeps) {
  const sessions = shallowRef<Session[]>([])
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  const selectedId = shallowRef<string | null>(null)
  const homeSort = shallowRef<SessionSort | string>('date-desc')
  const selectedSession = computed(() => sessions.value.find((s) => s.id === selectedId.value) ?? null)
  const sortedSessions = computed(() => sortSessions(sessions.value, homeSort.value))
  // Only the latest load may write the list, and only for the sign-in it
  // was made for.
  let generation = 0

  async function fetchSessions(): Promise<void> {
    const mine = ++generation
    loading.value = true
    try {
      const res = await client.apiFetch('/api/sessions')
      if (mine !== generation || client.tokenOf(res) !== (token() || null)) return
      if (!res.ok) return
      const body: unknown = await res.json()
      if (mine !== generation) return
      const list = Array.isArray(body) ? body : ((body as { sessions?: unknown })?.sessions ?? [])
      if (!Array.isArray(list)) throw new Error('réponse inattendue')
      sessions.value = list.map((r) => normaliseSession(r as Record<string, unknown>))
      loaded.value = true
      if (selectedId.value !== null && !sessions.value.some((s) => s.id === selectedId.value)) selectedId.value = null
    } catch (e) {
      console.error('fetchSessions error:', e)
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  function select(id: string | null): void {
    selectedId.value = id
  }

  async function createSession(body: SessionCreateBody): Promise<string> {
    const res = await client.apiFetch('/api/sessions', { method: 'POST', body: JSON.stringify(body) })
    if (!res.ok) throw new Error(await readError(res, 'Création impossible'))
    const answer = (await res.json()) as { id?: unknown }
    if (typeof answer?.id !== 'string' && typeof answer?.id !== 'number') throw new Error('Création impossible')
    const id = String(answer.id)
    await fetchSessions()
    select(id)
    return id
  }

  async function updateSession(id: string, patch: SessionPatchBody): Promise<void> {
    const res = await client.apiFetch(`/api/sessions/${seg(id)}`, { method: 'PUT', body: JSON.stringify(patch) })
    if (!res.ok) throw new Error(await readError(res, 'Modification impossible'))
    await fetchSessions()
  }

  const setProtection = (id: string, value: boolean) => updateSession(id, { deleteProtected: value })

  async function removeSession(id: string): Promise<void> {
    const res = await client.apiFetch(`/api/sessions/${seg(id)}`, { method: 'DELETE' })
    if (!res.ok) throw new Error(await readError(res, 'Suppression impossible'))
    if (selectedId.value === id) selectedId.value = null
    await fetchSessions()
  }

  function reset(): void {
    generation++
    sessions.value = []
    selectedId.value = null
    loaded.value = false
    loading.value = false
  }

  const groups = () => groupSessions(sessions.value)

  return {
    sessions, loading, loaded, selectedId, selectedSession, homeSort, sortedSessions,
    fetchSessions, select, createSession, updateSession, setProtection, removeSession, reset, groups,
  }
}

export type SessionsStore = ReturnType<typeof createSessionsStore>

let instance: SessionsStore | null = null
export const useSessions = (): SessionsStore =>
  (instance ??= createSessionsStore({ api: api(), token: () => tokenSlot().current() }))

joinAccount({
  name: 'sessions',
  reset: { order: 10, store: useSessions },
  load: { order: 20, run: () => useSessions().fetchSessions() },
})
