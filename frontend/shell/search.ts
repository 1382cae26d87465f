// The top bar's search over sessions, clients and deliveries.
import { formatDateShort } from './format'
import type { Client, Delivery, Session } from './records'

export type ResultKind = 'session' | 'client' | 'delivery'

export interface SearchResult {
  kind: ResultKind
  id: string
  label: string
  sub: string
}

export interface SearchGroup {
  kind: ResultKind
  label: string
  items: SearchResult[]
}

export interface SearchSources {
  sessions: readonly Session[]
  clients: readonly Pick<Client, 'id' | 'name' | 'email'>[]
  deliveries: readonly Pick<Delivery, 'id' | 'name' | 'session_name'>[]
  typeLabel: (type: string) => string
}

export const SESSION_LIMIT = 6
export const CLIENT_LIMIT = 4
export const DELIVERY_LIMIT = 4

const has = (text: string | null | undefined, q: string) => (text ?? '').toLowerCase().includes(q)

/** Non-empty groups in the order sessions, clients, deliveries. */
export function search(query: string, src: SearchSources): SearchGroup[] {
  const q = query.trim().toLowerCase()
  if (q === '') return []
  const clientName = new Map(src.clients.map((c) => [c.id, c.name]))
  const sessions: SearchResult[] = []
  for (const s of src.sessions) {
    if (sessions.length >= SESSION_LIMIT) break
    const type = src.typeLabel(s.type)
    const client = s.client_id ? clientName.get(s.client_id) : undefined
    if (!(has(s.name, q) || has(s.location, q) || has(type, q) || has(client, q))) continue
    const sub = [type, s.shoot_date ? formatDateShort(s.shoot_date) : '', client ?? ''].filter((t) => t !== '')
    sessions.push({ kind: 'session', id: s.id, label: s.name, sub: sub.join(' · ') })
  }
  const clients = src.clients
    .filter((c) => has(c.name, q) || has(c.email, q))
    .slice(0, CLIENT_LIMIT)
    .map((c): SearchResult => ({ kind: 'client', id: c.id, label: c.name, sub: c.email ?? '' }))
  const deliveries = src.deliveries
    .filter((d) => has(d.name, q) || has(d.session_name, q))
    .slice(0, DELIVERY_LIMIT)
    .map((d): SearchResult => ({ kind: 'delivery', id: d.id, label: d.name, sub: d.session_name ?? '' }))
  const groups: SearchGroup[] = [
    { kind: 'session', label: 'Séances', items: sessions },
    { kind: 'client', label: 'Clients', items: clients },
    { kind: 'delivery', label: 'Livraisons', items: deliveries },
  ]
  return groups.filter((g) => g.items.length > 0)
}

/** The next highlighted index for Down (+1) or Up (-1), wrapping around. */
export function moveHighlight(index: number, step: 1 | -1, count: number): number {
  if (count <= 0) return 0
  return (((index + step) % count) + count) % count
}
