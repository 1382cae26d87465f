// Sessions (shoots) of the signed-in account, and their covers.
import { randomUUID } from 'node:crypto'
import type { CoversAnswer, LocalState, Session } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { ownClientId } from './clients.js'
import { nowIso, type Db } from './db.js'
import type { Signer } from './files.js'
import { HttpError, objectBody, type Router } from './http.js'
import { updateOwnRow } from './rows.js'

const LOCAL_STATES: readonly LocalState[] = ['local', 'partial', 'cloud']
const NOT_FOUND = 'Séance introuvable'

const SESSION_SELECT = `
SELECT s.*,
  (SELECT COUNT(*) FROM photos p WHERE p.session_id = s.id AND p.is_trashed = 0) AS photo_count,
  (SELECT COUNT(*) FROM photos p WHERE p.session_id = s.id AND p.is_trashed = 0 AND p.media_type = 'video') AS video_count,
  (SELECT COALESCE(SUM(p.file_size_bytes), 0) FROM photos p WHERE p.session_id = s.id AND p.is_trashed = 0) AS total_size_bytes
FROM sessions s`

interface SessionRow extends Omit<Session, 'delete_protected'> {
  user_id: string
  delete_protected: number
}

export function sessionRecord(r: SessionRow): Session {
  return {
    id: r.id,
    name: r.name,
    type: r.type,
    shoot_date: r.shoot_date,
    created_at: r.created_at,
    location: r.location,
    client_id: r.client_id,
    photo_count: Number(r.photo_count),
    video_count: Number(r.video_count),
    total_size_bytes: Number(r.total_size_bytes),
    delete_protected: r.delete_protected === 1,
    local_state: r.local_state,
  }
}

export function getSession(db: Db, userId: string, id: string): Session {
  const row = db.prepare(`${SESSION_SELECT} WHERE s.id = ? AND s.user_id = ?`).get(id, userId) as SessionRow | undefined
  if (!row) throw new HttpError(404, NOT_FOUND)
  return sessionRecord(row)
}

function isDate(v: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v)
  if (!m) return false
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]))
  return d.getUTCFullYear() === +m[1] && d.getUTCMonth() === +m[2] - 1 && d.getUTCDate() === +m[3]
}

type Column = 'name' | 'type' | 'shoot_date' | 'location' | 'client_id' | 'delete_protected' | 'local_state'

/** Reads the camelCase keys of a create or update body into columns. */
function readFields(body: Record<string, unknown>, creating: boolean): Partial<Record<Column, unknown>> {
  const out: Partial<Record<Column, unknown>> = {}
  const text = (v: unknown, what: string): string | null => {
    if (v === null || v === undefined) return null
    if (typeof v !== 'string') throw new HttpError(400, what)
    const t = v.trim()
    return t === '' ? null : t
  }
  if (creating || 'name' in body) {
    const name = text(body.name, 'Nom de séance invalide')
    if (!name) throw new HttpError(400, 'Le nom de la séance est requis')
    if (name.length > 200) throw new HttpError(400, 'Nom de séance trop long')
    out.name = name
  }
  if ('type' in body || creating) {
    out.type = text(body.type, 'Type de séance invalide') ?? 'autre'
  }
  if ('shootDate' in body) {
    const d = text(body.shootDate, 'Date de séance invalide')
    if (d !== null && !isDate(d.slice(0, 10))) throw new HttpError(400, 'Date de séance invalide')
    out.shoot_date = d === null ? null : d.slice(0, 10)
  }
  if ('location' in body) out.location = text(body.location, 'Lieu invalide')
  if ('clientId' in body) out.client_id = text(body.clientId, 'Client invalide')
  if ('deleteProtected' in body) {
    if (typeof body.deleteProtected !== 'boolean') throw new HttpError(400, 'Protection invalide')
    out.delete_protected = body.deleteProtected ? 1 : 0
  }
  if ('localState' in body) {
    if (!LOCAL_STATES.includes(body.localState as LocalState)) throw new HttpError(400, 'État local invalide')
    out.local_state = body.localState
  }
  return out
}

export interface NewSession {
  id?: string
  name: string
  type?: string
  shoot_date?: string | null
  created_at?: string
  location?: string | null
  client_id?: string | null
  delete_protected?: boolean
  local_state?: LocalState
}

export function insertSession(db: Db, userId: string, s: NewSession): string {
  const id = s.id ?? randomUUID()
  db.prepare(
    `INSERT INTO sessions(id, user_id, name, type, shoot_date, created_at, location, client_id, delete_protected, local_state)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  ).run(id, userId, s.name, s.type ?? 'autre', s.shoot_date ?? null, s.created_at ?? nowIso(), s.location ?? null,
    s.client_id ?? null, s.delete_protected ? 1 : 0, s.local_state ?? 'local')
  return id
}

export function sessionRoutes(router: Router, db: Db, signer: Signer): void {
  router.add('GET', '/api/sessions', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db
      .prepare(`${SESSION_SELECT} WHERE s.user_id = ? ORDER BY COALESCE(s.shoot_date, s.created_at) DESC, s.created_at DESC`)
      .all(user.id) as SessionRow[]
    return rows.map(sessionRecord)
  })

  router.add('POST', '/api/sessions', (ctx) => {
    const user = requireUser(db, ctx)
    const f = readFields(objectBody(ctx), true)
    if ('client_id' in f) f.client_id = ownClientId(db, user.id, f.client_id as string | null)
    const id = insertSession(db, user.id, {
      name: f.name as string,
      type: f.type as string,
      shoot_date: (f.shoot_date as string | null) ?? null,
      location: (f.location as string | null) ?? null,
      client_id: (f.client_id as string | null) ?? null,
    })
    ctx.res.statusCode = 201
    return getSession(db, user.id, id)
  })

  router.add('GET', '/api/sessions/covers', (ctx) => {
    const user = requireUser(db, ctx)
    const raw = ctx.query.get('count')
    const count = raw === null ? 4 : Number(raw)
    if (!Number.isInteger(count) || count < 1 || count > 50) throw new HttpError(400, 'Nombre de couvertures invalide')
    const rows = db
      .prepare(
        `SELECT id, session_id, version FROM (
           SELECT p.id, p.session_id, p.version,
             ROW_NUMBER() OVER (PARTITION BY p.session_id ORDER BY p.position, p.created_at, p.id) AS n
           FROM photos p WHERE p.user_id = ? AND p.is_trashed = 0)
         WHERE n <= ? ORDER BY session_id, n`,
      )
      .all(user.id, count) as { id: string; session_id: string; version: number }[]
    const answer: CoversAnswer = { covers: {} }
    for (const r of rows) {
      ;(answer.covers[r.session_id] ??= []).push({
        id: r.id,
        thumbUrl: signer.sign(`${user.id}/${r.id}/v${r.version}/thumb.jpg`),
      })
    }
    return answer
  })

  router.add('GET', '/api/sessions/:id', (ctx) => getSession(db, requireUser(db, ctx).id, ctx.params[0]))

  router.add('PUT', '/api/sessions/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const id = ctx.params[0]
    getSession(db, user.id, id)
    const f = readFields(objectBody(ctx), false)
    if ('client_id' in f) f.client_id = ownClientId(db, user.id, f.client_id as string | null)
    updateOwnRow(db, 'sessions', f, id, user.id)
    return getSession(db, user.id, id)
  })

  router.add('DELETE', '/api/sessions/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const s = getSession(db, user.id, ctx.params[0])
    if (s.delete_protected) throw new HttpError(409, 'Cette séance est protégée contre la suppression')
    db.prepare('DELETE FROM sessions WHERE id = ? AND user_id = ?').run(s.id, user.id)
    return { ok: true }
  })
}
