// Accounts, passwords (scrypt) and bearer tokens (kept only as hashes).
// Sign-in checks the password on the thread pool, so other requests keep
// their pace, and refuses an e-mail that failed too often in the last minute.
import { createHash, randomBytes, randomUUID, scrypt, scryptSync, timingSafeEqual, type ScryptOptions } from 'node:crypto'
import type { User, WatermarkConfig } from '../../frontend/shell/records.js'
import { nowIso, type Db } from './db.js'
import { HttpError, objectBody, type Ctx, type Router } from './http.js'

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 }

export function hashPassword(password: string): string {
  const salt = randomBytes(16)
  const hash = scryptSync(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p })
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${hash.toString('base64')}`
}

const scryptAsync = (password: string, salt: Buffer, keylen: number, opts: ScryptOptions) =>
  new Promise<Buffer>((resolve, reject) => scrypt(password, salt, keylen, opts, (e, key) => (e ? reject(e) : resolve(key))))

/** Whether the password matches the stored hash; computed off the event loop. */
export async function verifyPassword(password: string, stored: string): Promise<boolean> {
  const parts = stored.split('$')
  if (parts.length !== 6 || parts[0] !== 'scrypt') return false
  const [N, r, p] = parts.slice(1, 4).map(Number)
  const salt = Buffer.from(parts[4], 'base64')
  const want = Buffer.from(parts[5], 'base64')
  const got = await scryptAsync(password, salt, want.length, { N, r, p, maxmem: 256 * N * r })
  return timingSafeEqual(got, want)
}

/**
 * Sign-in attempts per e-mail over a sliding window. An attempt is counted
 * when it starts (so attempts sent at once count together) and a success
 * forgets the e-mail's count; past `limit` in the window, sign-in is refused
 * until the oldest attempt leaves it.
 */
export class LoginLimiter {
  private attempts = new Map<string, number[]>()

  constructor(private limit = 10, private windowMs = 60_000, private now = () => Date.now(), private maxTracked = 10_000) {}

  /** Counts an attempt; answers the seconds to wait instead when the e-mail is over its limit. */
  begin(email: string): number {
    const key = email.toLowerCase()
    const t = this.now()
    const recent = (this.attempts.get(key) ?? []).filter((at) => at > t - this.windowMs)
    if (recent.length >= this.limit) {
      this.attempts.set(key, recent)
      return Math.max(1, Math.ceil((recent[0] + this.windowMs - t) / 1000))
    }
    recent.push(t)
    this.attempts.delete(key)
    this.attempts.set(key, recent)
    this.bound(t)
    return 0
  }

  succeeded(email: string): void {
    this.attempts.delete(email.toLowerCase())
  }

  /** Drops e-mails whose attempts all left the window, then the least recent ones past `maxTracked`. */
  private bound(t: number): void {
    if (this.attempts.size <= this.maxTracked) return
    for (const [key, at] of this.attempts) if (at[at.length - 1] <= t - this.windowMs) this.attempts.delete(key)
    for (const key of this.attempts.keys()) {
      if (this.attempts.size <= this.maxTracked) break
      this.attempts.delete(key)
    }
  }
}

export const TOO_MANY_ATTEMPTS = 'Trop de tentatives de connexion, réessayez dans une minute'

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

export function authRoutes(router: Router, db: Db, limiter = new LoginLimiter()): void {
  router.add('POST', '/api/auth/login', async (ctx) => {
    const body = objectBody(ctx)
    const email = typeof body.email === 'string' ? body.email.trim() : ''
    const password = typeof body.password === 'string' ? body.password : ''
    if (!email || !password) throw new HttpError(400, 'Adresse e-mail et mot de passe requis')
    const wait = limiter.begin(email)
    if (wait > 0) {
      ctx.res.setHeader('Retry-After', String(wait))
      throw new HttpError(429, TOO_MANY_ATTEMPTS)
    }
    const row = db.prepare('SELECT * FROM users WHERE email = ?').get(email) as UserRow | undefined
    const ok = await verifyPassword(password, row?.password_hash ?? DUMMY_HASH)
    if (!row || !ok) throw new HttpError(401, 'Identifiants invalides')
    limiter.succeeded(email)
    // The record as it is now: the account may have changed while the password was checked.
    const now = db.prepare('SELECT * FROM users WHERE id = ?').get(row.id) as UserRow | undefined
    if (!now) throw new HttpError(401, 'Identifiants invalides')
    return { token: issueToken(db, now.id), user: userRecord(now) }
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
