// Test mode only (--test): seeding, scripted faults and the request log.
import { randomUUID } from 'node:crypto'
import type { LocalState } from '../../frontend/shell/records.js'
import { createUser, issueToken } from './auth.js'
import { clearAll, nowIso, type Db } from './db.js'
import type { Signer } from './files.js'
import { HttpError, objectBody, type Router } from './http.js'
import { insertSession } from './sessions.js'
import { insertClient } from './clients.js'
import { seedDeliveryRecords, seedPhotoDates } from './delivery-seed.js'
import { seedSites } from './site.js'

export interface Fault {
  method?: string
  path: string
  status?: number
  body?: unknown
  delayMs?: number
  times?: number
  /** Only requests that carry this bearer token (other clients of the same
   * stand-in, such as test files running at the same time, are left alone). */
  token?: string
}

export interface LoggedRequest {
  method: string
  path: string
  query: string
  origin: string | null
  authorization: string | null
  contentType: string | null
  body: string
  status: number
}

export class TestState {
  faults: Fault[] = []
  requests: LoggedRequest[] = []

  /** The first fault for this request, used up once. */
  takeFault(method: string, path: string, authorization: string | null): Fault | null {
    const i = this.faults.findIndex(
      (f) =>
        (!f.method || f.method.toUpperCase() === method) &&
        (f.token === undefined || authorization === `Bearer ${f.token}`) &&
        (f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : f.path === path),
    )
    if (i < 0) return null
    const f = this.faults[i]
    if (f.times !== undefined && --f.times <= 0) this.faults.splice(i, 1)
    return f
  }
}

const str = (v: unknown) => (typeof v === 'string' ? v : undefined)
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)

export function testRoutes(router: Router, db: Db, state: TestState, signer: Signer): void {
  router.add('POST', '/__test/seed', (ctx) => {
    const body = objectBody(ctx)
    const out = {
      users: [] as { id: string; email: string; token: string }[], sessions: [] as string[], photos: [] as string[],
      clients: [] as string[], deliveries: [] as string[],
    }
    db.transaction(() => {
      if (body.reset === true) clearAll(db)
      const byEmail = new Map<string, string>()
      for (const u of (Array.isArray(body.users) ? body.users : []) as Record<string, unknown>[]) {
        const email = str(u.email)
        const password = str(u.password)
        if (!email || !password) throw new HttpError(400, 'seed: user needs email and password')
        const id = createUser(db, { id: str(u.id), email, password, name: str(u.name), slug: str(u.slug) ?? null })
        if (u.watermark_config !== undefined) {
          const w = typeof u.watermark_config === 'string' ? u.watermark_config : JSON.stringify(u.watermark_config)
          db.prepare('UPDATE users SET watermark_config = ? WHERE id = ?').run(w, id)
        }
        byEmail.set(email.toLowerCase(), id)
        out.users.push({ id, email, token: issueToken(db, id) })
      }
      const owner = (ref: unknown): string => {
        const r = str(ref)
        if (!r) throw new HttpError(400, 'seed: missing user')
        const known = byEmail.get(r.toLowerCase())
        if (known) return known
        const row = db.prepare('SELECT id FROM users WHERE id = ? OR email = ?').get(r, r) as { id: string } | undefined
        if (!row) throw new HttpError(400, `seed: unknown user ${r}`)
        return row.id
      }
      for (const c of (Array.isArray(body.clients) ? body.clients : []) as Record<string, unknown>[]) {
        out.clients.push(insertClient(db, owner(c.user), {
          id: str(c.id), name: str(c.name) ?? 'Client', email: str(c.email) ?? null, phone: str(c.phone) ?? null, notes: str(c.notes) ?? null,
        }))
      }
      for (const s of (Array.isArray(body.sessions) ? body.sessions : []) as Record<string, unknown>[]) {
        out.sessions.push(
          insertSession(db, owner(s.user), {
            id: str(s.id),
            name: str(s.name) ?? 'Séance',
            type: str(s.type),
            shoot_date: str(s.shoot_date) ?? null,
            created_at: str(s.created_at),
            location: str(s.location) ?? null,
            client_id: str(s.client_id) ?? null,
            delete_protected: s.delete_protected === true,
            local_state: str(s.local_state) as LocalState | undefined,
          }),
        )
      }
      Object.assign(out, seedSites(db, body, owner))
      let position = 0
      for (const p of (Array.isArray(body.photos) ? body.photos : []) as Record<string, unknown>[]) {
        const sessionId = str(p.session_id)
        const session = db.prepare('SELECT user_id FROM sessions WHERE id = ?').get(sessionId) as { user_id: string } | undefined
        if (!session) throw new HttpError(400, 'seed: photo needs a known session_id')
        const id = str(p.id) ?? randomUUID()
        db.prepare(
          `INSERT INTO photos(id, user_id, session_id, original_filename, format, version, width, height,
             file_size_bytes, media_type, duration_ms, video_renditions, is_trashed, position, created_at)
           VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
        ).run(id, session.user_id, sessionId, str(p.original_filename) ?? `${id}.jpg`, str(p.format) ?? 'jpg',
          num(p.version) ?? 1, num(p.width) ?? 0, num(p.height) ?? 0, num(p.file_size_bytes) ?? 0,
          str(p.media_type) ?? 'photo', num(p.duration_ms) ?? null, str(p.video_renditions) ?? null,
          p.is_trashed === true ? 1 : 0, num(p.position) ?? position++, nowIso())
        out.photos.push(id)
      }
      seedPhotoDates(db, body, out.photos)
      // Deliveries and their parts (sections name photos seeded above).
      Object.assign(out, seedDeliveryRecords(db, body, owner))
    })()
    return out
  })

  router.add('POST', '/__test/fault', (ctx) => {
    const b = objectBody(ctx)
    const path = str(b.path)
    if (!path) throw new HttpError(400, 'fault: path required')
    state.faults.push({ method: str(b.method), path, status: num(b.status), body: b.body, delayMs: num(b.delayMs), times: num(b.times), token: str(b.token) })
    return { faults: state.faults.length }
  })
  router.add('DELETE', '/__test/fault', () => {
    state.faults = []
    return { faults: 0 }
  })
  router.add('GET', '/__test/requests', () => state.requests)
  router.add('DELETE', '/__test/requests', () => {
    state.requests = []
    return { ok: true }
  })
  router.add('POST', '/__test/sign', (ctx) => {
    const b = objectBody(ctx)
    const key = str(b.key)
    if (!key) throw new HttpError(400, 'sign: key required')
    return { url: signer.sign(key, num(b.ttl)) }
  })
}
