// Clients of the signed-in account: list with session counts, create,
// update, delete.
import { randomUUID } from 'node:crypto'
import type { Client } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { HttpError, objectBody, type Router } from './http.js'
import { updateOwnRow } from './rows.js'

export interface NewClient {
  id?: string
  name: string
  email?: string | null
  phone?: string | null
  notes?: string | null
}

export function insertClient(db: Db, userId: string, c: NewClient): string {
  const id = c.id ?? randomUUID()
  db.prepare('INSERT INTO clients(id, user_id, name, email, phone, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
    .run(id, userId, c.name, c.email ?? null, c.phone ?? null, c.notes ?? null, nowIso())
  return id
}

const CLIENT_NOT_FOUND = 'Client introuvable'

const CLIENT_SELECT = `
SELECT c.id, c.name, c.email, c.phone, c.notes, c.created_at,
  (SELECT COUNT(*) FROM sessions s WHERE s.client_id = c.id AND s.user_id = c.user_id) AS session_count
FROM clients c`

function getClient(db: Db, userId: string, id: string): Client {
  const row = db.prepare(`${CLIENT_SELECT} WHERE c.id = ? AND c.user_id = ?`).get(id, userId) as Client | undefined
  if (!row) throw new HttpError(404, CLIENT_NOT_FOUND)
  return { ...row, session_count: Number(row.session_count) }
}

/** The client id when it is one of the account's clients, else null (a session never points to another account's client). */
export function ownClientId(db: Db, userId: string, id: string | null): string | null {
  if (id === null) return null
  return db.prepare('SELECT 1 FROM clients WHERE id = ? AND user_id = ?').get(id, userId) ? id : null
}

type ClientColumn = 'name' | 'email' | 'phone' | 'notes'
const LIMITS: Record<ClientColumn, number> = { name: 200, email: 320, phone: 50, notes: 5000 }
const INVALID: Record<ClientColumn, string> = {
  name: 'Nom de client invalide', email: 'E-mail invalide', phone: 'Téléphone invalide', notes: 'Notes invalides',
}

/** The camelCase keys of a create or update body as columns: texts trimmed, empty ones null; a name is required. */
function readClientFields(body: Record<string, unknown>, creating: boolean): Partial<Record<ClientColumn, string | null>> {
  const out: Partial<Record<ClientColumn, string | null>> = {}
  for (const col of ['name', 'email', 'phone', 'notes'] as const) {
    if (!(col in body) && !(creating && col === 'name')) continue
    const v = body[col]
    if (v !== null && v !== undefined && typeof v !== 'string') throw new HttpError(400, INVALID[col])
    const t = typeof v === 'string' ? v.trim() : ''
    if (t.length > LIMITS[col]) throw new HttpError(400, INVALID[col])
    out[col] = t === '' ? null : t
  }
  if ('name' in out && out.name === null) throw new HttpError(400, 'Le nom du client est requis')
  return out
}

export function clientRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/clients', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db.prepare(`${CLIENT_SELECT} WHERE c.user_id = ? ORDER BY c.name COLLATE NOCASE, c.created_at`).all(user.id) as Client[]
    return rows.map((r) => ({ ...r, session_count: Number(r.session_count) }))
  })

  router.add('POST', '/api/clients', (ctx) => {
    const user = requireUser(db, ctx)
    const f = readClientFields(objectBody(ctx), true)
    const id = insertClient(db, user.id, { name: f.name as string, email: f.email, phone: f.phone, notes: f.notes })
    ctx.res.statusCode = 201
    return getClient(db, user.id, id)
  })

  router.add('PUT', '/api/clients/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const id = getClient(db, user.id, ctx.params[0]).id
    updateOwnRow(db, 'clients', readClientFields(objectBody(ctx), false), id, user.id)
    return getClient(db, user.id, id)
  })

  // The client's sessions stay; they are detached from it.
  router.add('DELETE', '/api/clients/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const id = getClient(db, user.id, ctx.params[0]).id
    db.transaction(() => {
      db.prepare('UPDATE sessions SET client_id = NULL WHERE client_id = ? AND user_id = ?').run(id, user.id)
      db.prepare('DELETE FROM clients WHERE id = ? AND user_id = ?').run(id, user.id)
    })()
    return { ok: true }
  })
}
