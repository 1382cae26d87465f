// Accounts, passwords (scrypt) and bearer tokens (kept only as hashes).
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto'
import type { User, WatermarkConfig } from '../../frontend/shell/records.js'
import { nowIso, type Db } from './db.js'
import { HttpError, objectBody, type Ctx, type Router } from './http.js'

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 }

export function hashPassword(password: string): string {
  const salt = randomBytes(16)
  const hash = scryptSync(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p })
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${hash.toString('base64')}`
}

export function verifyPassword(password: string, stored: string): boolean {
  const parts = stored.split('$')
  if (parts.length !== 6 || parts[0] !== 'scrypt') return false
  const [N, r, p] = parts.slice(1, 4).map(Number)
  const salt = Buffer.from(parts[4], 'base64')
  const want = Buffer.from(parts[5], 'base64')
  const got = scryptSync(password, salt, want.length, { N, r, p, maxmem: 256 * N * r })
  return timingSafeEqual(got, want)
}

// Checked when the e-mail is unknown, so both refusals take the same time.
const DUMMY_HASH = hashPassword(randomBytes(12).toString('hex'))

export const tokenHash = (token: string) => createHash('sha256').update(token).digest('hex')

interface UserRow {
  id: string
  email: string
  name: string
  slug: string | null
  password_hash: string
  watermark_config: string | null
  public_s3_destination_id: string | null
}

export interface NewUser {
  id?: string
  email: string
  password: string
  name?: string
  slug?: string | null
}

export function createUser(db: Db, u: NewUser): string {
  const id = u.id ?? randomUUID()
  db.prepare(
    'INSERT INTO users(id, email, name, slug, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)',
  ).run(id, u.email.trim(), u.name ?? '', u.slug ?? null, hashPassword(u.password), nowIso())
  return id
}

export function issueToken(db: Db, userId: string): string {
  const token = randomBytes(32).toString('base64url')
  db.prepare('INSERT INTO tokens(hash, user_id, created_at) VALUES (?, ?, ?)').run(tokenHash(token), userId, nowIso())
  return token
}

export function userRecord(row: UserRow): User {
  let watermark: WatermarkConfig | null = null
  if (row.watermark_config) {
    try {
      watermark = JSON.parse(row.watermark_config) as WatermarkConfig
    } catch {
      watermark = null
    }
  }
  return {
    id: row.id,
    name: row.name,
    email: row.email,
    slug: row.slug,
    watermark_config: watermark,
    public_s3_destination_id: row.public_s3_destination_id,
  }
}

export const UNAUTHORIZED = 'Session expirée, veuillez vous reconnecter'

/** The user whose token the request carries; 401 otherwise. */
export function requireUser(db: Db, ctx: Ctx): UserRow {
  const header = ctx.req.headers.authorization ?? ''
  const m = /^Bearer (\S+)$/.exec(header)
  if (!m) throw new HttpError(401, UNAUTHORIZED)
  const row = db
    .prepare('SELECT u.* FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.hash = ?')
    .get(tokenHash(m[1])) as UserRow | undefined
  if (!row) throw new HttpError(401, UNAUTHORIZED)
  return row
}

function isWatermark(v: unknown): v is WatermarkConfig {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false
  const w = v as Record<string, unknown>
  return (
    typeof w.enabled === 'boolean' && typeof w.text === 'string' && typeof w.font === 'string' &&
    typeof w.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(w.color) &&
    typeof w.opacity === 'number' && w.opacity >= 0 && w.opacity <= 1 &&
    typeof w.sizePercent === 'number' && w.sizePercent > 0 && typeof w.position === 'string'
  )
}

export function authRoutes(router: Router, db: Db): void {
  router.add('POST', '/api/auth/login', (ctx) => {
    const body = objectBody(ctx)
    const email = typeof body.email === 'string' ? body.email.trim() : ''
    const password = typeof body.password === 'string' ? body.password : ''
    if (!email || !password) throw new HttpError(400, 'Adresse e-mail et mot de passe requis')
    const row = db.prepare('SELECT * FROM users WHERE email = ?').get(email) as UserRow | undefined
    const ok = verifyPassword(password, row?.password_hash ?? DUMMY_HASH)
    if (!row || !ok) throw new HttpError(401, 'Identifiants invalides')
    return { token: issueToken(db, row.id), user: userRecord(row) }
  })

  router.add('GET', '/api/auth/me', (ctx) => userRecord(requireUser(db, ctx)))

  router.add('PUT', '/api/auth/me', (ctx) => {
    const user = requireUser(db, ctx)
    const body = objectBody(ctx)
    const sets: string[] = []
    const values: unknown[] = []
    if ('watermarkConfig' in body) {
      const w = body.watermarkConfig
      if (w !== null && !isWatermark(w)) throw new HttpError(400, 'Filigrane invalide')
      sets.push('watermark_config = ?')
      values.push(w === null ? null : JSON.stringify(w))
    }
    if ('publicS3DestinationId' in body) {
      const d = body.publicS3DestinationId
      // Only one of the account's own destinations (or none) may serve its
      // public galleries.
      const owned = typeof d === 'string' &&
        db.prepare('SELECT 1 FROM s3_destinations WHERE id = ? AND user_id = ?').get(d, user.id) !== undefined
      if (d !== null && !owned) throw new HttpError(400, 'Destination invalide')
      sets.push('public_s3_destination_id = ?')
      values.push(d)
    }
    if ('name' in body) {
      if (typeof body.name !== 'string' || body.name.trim() === '') throw new HttpError(400, 'Nom invalide')
      sets.push('name = ?')
      values.push(body.name.trim())
    }
    if (sets.length > 0) db.prepare(`UPDATE users SET ${sets.join(', ')} WHERE id = ?`).run(...values, user.id)
    return userRecord(db.prepare('SELECT * FROM users WHERE id = ?').get(user.id) as UserRow)
  })

  router.add('POST', '/api/auth/logout', (ctx) => {
    requireUser(db, ctx)
    const m = /^Bearer (\S+)$/.exec(ctx.req.headers.authorization ?? '')
    if (m) db.prepare('DELETE FROM tokens WHERE hash = ?').run(tokenHash(m[1]))
    return { ok: true }
  })
}
