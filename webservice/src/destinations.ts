// Storage destinations of the account (keys answered only one destination
// at a time), the managed storage (a bucket on the S3 server the stand-in
// is configured with, one prefix per account), and the registration of
// imported media items.
import aws4 from 'aws4'
import { createCipheriv, createDecipheriv, createHash, randomBytes, randomUUID } from 'node:crypto'
import http from 'node:http'
import https from 'node:https'
import { requireUser } from './auth.js'
import { metaSecret, nowIso, type Db } from './db.js'
import type { StorageTarget } from './files.js'
import { HttpError, objectBody, type Router } from './http.js'


export const MANAGED_QUOTA = 5 * 1024 ** 3
const NOT_FOUND = 'Destination introuvable'
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/

interface Row {
  id: string
  user_id: string
  name: string
  endpoint: string
  bucket: string
  region: string | null
  access_key_id: string
  secret_sealed: string
  priority: number
  managed: number
  quota_bytes: number | null
}

/** Secret keys are kept sealed (AES-256-GCM under a key of the data folder). */
function sealer(db: Db) {
  const key = metaSecret(db, 'destination-key')
  return {
    seal(plain: string): string {
      const iv = randomBytes(12)
      const c = createCipheriv('aes-256-gcm', key, iv)
      const body = Buffer.concat([c.update(plain, 'utf8'), c.final()])
      return [iv, c.getAuthTag(), body].map((b) => b.toString('base64')).join('.')
    },
    open(sealed: string): string {
      const [iv, tag, body] = sealed.split('.').map((p) => Buffer.from(p, 'base64'))
      const d = createDecipheriv('aes-256-gcm', key, iv)
      d.setAuthTag(tag)
      return Buffer.concat([d.update(body), d.final()]).toString('utf8')
    },
  }
}

const record = (r: Row) => ({
  id: r.id, name: r.name, endpoint: r.endpoint, bucket: r.bucket, region: r.region, access_key_id: r.access_key_id,
  priority: r.priority, managed: r.managed === 1, quota_bytes: r.quota_bytes,
})

function text(body: Record<string, unknown>, key: string, what: string, required: boolean): string | null | undefined {
  if (!(key in body) || body[key] === undefined) {
    if (required) throw new HttpError(400, what)
    return undefined
  }
  const v = body[key]
  if (v === null) return null
  if (typeof v !== 'string') throw new HttpError(400, what)
  const t = v.trim()
  if (required && t === '') throw new HttpError(400, what)
  return t
}

function checkEndpoint(endpoint: string): void {
  let url: URL
  try {
    url = new URL(endpoint)
  } catch {
    throw new HttpError(400, 'Endpoint invalide')
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new HttpError(400, 'Endpoint invalide')
}

/** One signed request to an S3 server (path-style). */
export function s3Request(t: StorageTarget, method: string, path: string, body?: Buffer, headers: Record<string, string> = {}): Promise<{ status: number; text: string }> {
  const url = new URL(t.endpoint)
  const base = url.pathname.replace(/\/+$/, '')
  const opts = aws4.sign(
    { host: url.host, path: `${base}/${encodeURIComponent(t.bucket)}${path}`, method, service: 's3', region: t.region, headers, body },
    { accessKeyId: t.accessKeyId, secretAccessKey: t.secretAccessKey },
  )
  const lib = url.protocol === 'https:' ? https : http
  return new Promise((resolve, reject) => {
    const req = lib.request(
      { protocol: url.protocol, hostname: url.hostname, port: url.port, path: opts.path, method, headers: opts.headers as Record<string, string> },
      (res) => {
        const chunks: Buffer[] = []
        res.on('data', (c) => chunks.push(c))
        res.on('end', () => resolve({ status: res.statusCode ?? 0, text: Buffer.concat(chunks).toString('utf8') }))
        res.on('error', reject)
      },
    )
    req.on('error', reject)
    req.setTimeout(15000, () => req.destroy(new Error('timeout')))
    req.end(body)
  })
}

const xmlAll = (xml: string, tag: string) => [...xml.matchAll(new RegExp(`<${tag}>([^<]*)</${tag}>`, 'g'))].map((m) => m[1])
const unxml = (s: string) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&')

/** Every object under a prefix: keys and sizes. */
async function listPrefix(t: StorageTarget, prefix: string): Promise<{ key: string; size: number }[]> {
  const out: { key: string; size: number }[] = []
  let token: string | null = null
  for (;;) {
    const q = new URLSearchParams({ 'list-type': '2', prefix, ...(token ? { 'continuation-token': token } : {}) })
    const r = await s3Request(t, 'GET', `?${q.toString().replace(/\+/g, '%20')}`)
    if (r.status !== 200) throw new HttpError(502, 'Stockage indisponible')
    const keys = xmlAll(r.text, 'Key').map(unxml)
    const sizes = xmlAll(r.text, 'Size').map(Number)
    keys.forEach((key, i) => out.push({ key, size: sizes[i] ?? 0 }))
    const next = xmlAll(r.text, 'NextContinuationToken')[0]
    if (!/<IsTruncated>true<\/IsTruncated>/.test(r.text) || !next || next === token) return out
    token = unxml(next)
  }
}

const escapeXml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/**
 * Deletes every object under a prefix. A batch answered with a failure is
 * tried again with what is left, as S3 clients do with InternalError: s3rver
 * answers 500 to a batch of keys sharing a folder, though it deleted them
 * (its folder clean-up races with itself).
 */
async function deletePrefix(t: StorageTarget, prefix: string, attempts = 4): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    const keys = (await listPrefix(t, prefix)).map((o) => o.key)
    if (keys.length === 0) return
    let failed = false
    for (let i = 0; i < keys.length; i += 1000) {
      const xml = `<Delete><Quiet>true</Quiet>${keys.slice(i, i + 1000).map((k) => `<Object><Key>${escapeXml(k)}</Key></Object>`).join('')}</Delete>`
      const body = Buffer.from(xml)
      const md5 = createHash('md5').update(body).digest('base64')
      const r = await s3Request(t, 'POST', '?delete', body, { 'Content-MD5': md5, 'Content-Type': 'application/xml' })
      if (r.status !== 200 || /<Error>/.test(r.text)) failed = true
    }
    if (!failed) return
    if (attempt >= attempts) throw new HttpError(502, 'Suppression du stockage impossible')
  }
}

export function destinationRoutes(router: Router, db: Db, managed: () => StorageTarget | null): void {
  const box = sealer(db)
  const own = (userId: string, id: string): Row => {
    const r = db.prepare('SELECT * FROM s3_destinations WHERE id = ? AND user_id = ?').get(id, userId) as Row | undefined
    if (!r) throw new HttpError(404, NOT_FOUND)
    return r
  }
  const managedRow = (userId: string) =>
    db.prepare('SELECT * FROM s3_destinations WHERE user_id = ? AND managed = 1').get(userId) as Row | undefined
  // A destination removed no longer serves the account's public galleries.
  const forget = (r: Row) =>
    db.transaction(() => {
      db.prepare('DELETE FROM s3_destinations WHERE id = ?').run(r.id)
      db.prepare('UPDATE users SET public_s3_destination_id = NULL WHERE id = ? AND public_s3_destination_id = ?').run(r.user_id, r.id)
    })()
  const nextPriority = (userId: string) =>
    (db.prepare('SELECT COALESCE(MAX(priority) + 1, 0) AS p FROM s3_destinations WHERE user_id = ?').get(userId) as { p: number }).p

  router.add('GET', '/api/s3-destinations', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db.prepare('SELECT * FROM s3_destinations WHERE user_id = ? ORDER BY priority, created_at, id').all(user.id) as Row[]
    return rows.map(record)
  })

  router.add('POST', '/api/s3-destinations', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    const name = text(b, 'name', 'Le nom est requis', true)!
    const endpoint = text(b, 'endpoint', 'L’endpoint est requis', true)!
    checkEndpoint(endpoint)
    const bucket = text(b, 'bucket', 'Le bucket est requis', true)!
    const region = text(b, 'region', 'Région invalide', false) || null
    const accessKeyId = text(b, 'accessKeyId', 'La clé d’accès est requise', true)!
    const secret = b.secretAccessKey
    if (typeof secret !== 'string' || secret === '') throw new HttpError(400, 'La clé secrète est requise.')
    const priority = typeof b.priority === 'number' && Number.isInteger(b.priority) ? b.priority : nextPriority(user.id)
    const id = randomUUID()
    db.prepare(`INSERT INTO s3_destinations(id, user_id, name, endpoint, bucket, region, access_key_id, secret_sealed, priority, managed, created_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)`).run(id, user.id, name, endpoint, bucket, region, accessKeyId, box.seal(secret), priority, nowIso())
    ctx.res.statusCode = 201
    return record(own(user.id, id))
  })

  // The managed storage's routes come before the ones taking an id.
  router.add('GET', '/api/s3-destinations/vantel/usage', async (ctx) => {
    const user = requireUser(db, ctx)
    const row = managedRow(user.id)
    const t = managed()
    if (!row || !t) throw new HttpError(404, 'Aucun stockage Vantel')
    const objects = await listPrefix(t, `${user.id}/`)
    return { bytes: objects.reduce((n, o) => n + o.size, 0), objects: objects.length, quotaBytes: row.quota_bytes }
  })

  router.add('POST', '/api/s3-destinations/vantel', async (ctx) => {
    const user = requireUser(db, ctx)
    const t = managed()
    if (!t) throw new HttpError(503, 'Stockage Vantel indisponible')
    if (managedRow(user.id)) throw new HttpError(409, 'Vous avez déjà un stockage Vantel')
    const made = await s3Request(t, 'PUT', '').catch(() => ({ status: 0, text: '' }))
    if (made.status !== 200 && !/BucketAlready/.test(made.text)) throw new HttpError(502, 'Stockage indisponible')
    const id = randomUUID()
    db.prepare(`INSERT INTO s3_destinations(id, user_id, name, endpoint, bucket, region, access_key_id, secret_sealed, priority, managed, quota_bytes, created_at)
      VALUES (?, ?, 'Stockage Vantel', ?, ?, ?, ?, ?, ?, 1, ?, ?)`)
      .run(id, user.id, t.endpoint, t.bucket, t.region, t.accessKeyId, box.seal(t.secretAccessKey), nextPriority(user.id), MANAGED_QUOTA, nowIso())
    ctx.res.statusCode = 201
    return record(own(user.id, id))
  })

  router.add('DELETE', '/api/s3-destinations/vantel', async (ctx) => {
    const user = requireUser(db, ctx)
    const row = managedRow(user.id)
    if (!row) throw new HttpError(404, 'Aucun stockage Vantel')
    const t = managed()
    if (t) await deletePrefix(t, `${user.id}/`)
    forget(row)
    return { ok: true }
  })

  router.add('GET', '/api/s3-destinations/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const r = own(user.id, ctx.params[0])
    return {
      name: r.name, endpoint: r.endpoint, bucket: r.bucket, region: r.region, access_key_id: r.access_key_id,
      secret_access_key: box.open(r.secret_sealed),
    }
  })

  router.add('PUT', '/api/s3-destinations/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const r = own(user.id, ctx.params[0])
    if (r.managed === 1) throw new HttpError(403, 'Le stockage Vantel n’est pas modifiable')
    const b = objectBody(ctx)
    const sets: string[] = []
    const vals: unknown[] = []
    const put = (col: string, v: unknown) => (sets.push(`${col} = ?`), vals.push(v))
    const name = text(b, 'name', 'Le nom est requis', false)
    if (name !== undefined) {
      if (!name) throw new HttpError(400, 'Le nom est requis')
      put('name', name)
    }
    const endpoint = text(b, 'endpoint', 'L’endpoint est requis', false)
    if (endpoint !== undefined) {
      checkEndpoint(endpoint ?? '')
      put('endpoint', endpoint)
    }
    const bucket = text(b, 'bucket', 'Le bucket est requis', false)
    if (bucket !== undefined) {
      if (!bucket) throw new HttpError(400, 'Le bucket est requis')
      put('bucket', bucket)
    }
    if ('region' in b) put('region', text(b, 'region', 'Région invalide', false) || null)
    const ak = text(b, 'accessKeyId', 'La clé d’accès est requise', false)
    if (ak !== undefined) {
      if (!ak) throw new HttpError(400, 'La clé d’accès est requise')
      put('access_key_id', ak)
    }
    if (typeof b.secretAccessKey === 'string' && b.secretAccessKey !== '') put('secret_sealed', box.seal(b.secretAccessKey))
    if (typeof b.priority === 'number' && Number.isInteger(b.priority)) put('priority', b.priority)
    if (sets.length > 0) db.prepare(`UPDATE s3_destinations SET ${sets.join(', ')} WHERE id = ?`).run(...vals, r.id)
    return record(own(user.id, r.id))
  })

  router.add('DELETE', '/api/s3-destinations/:id', (ctx) => {
    const user = requireUser(db, ctx)
    forget(own(user.id, ctx.params[0]))
    return { ok: true }
  })

  router.add('POST', '/api/photos/register', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    const sessionId = typeof b.sessionId === 'string' ? b.sessionId : ''
    if (!db.prepare('SELECT 1 FROM sessions WHERE id = ? AND user_id = ?').get(sessionId, user.id)) throw new HttpError(404, 'Séance introuvable')
    if (!Array.isArray(b.photos) || b.photos.length === 0) throw new HttpError(400, 'Aucune photo à enregistrer')
    const photos = b.photos.map((p: unknown): Record<string, unknown> & { id: string } => {
      if (!p || typeof p !== 'object') throw new HttpError(400, 'Photo invalide')
      const r = p as Record<string, unknown>
      const id = typeof r.id === 'string' ? r.id.toLowerCase() : ''
      if (!UUID.test(id)) throw new HttpError(400, 'Identifiant de photo invalide')
      return { ...r, id }
    })
    const start = (db.prepare('SELECT COALESCE(MAX(position) + 1, 0) AS p FROM photos WHERE session_id = ?').get(sessionId) as { p: number }).p
    const insert = db.prepare(`INSERT INTO photos(id, user_id, session_id, original_filename, format, version, width, height,
      file_size_bytes, media_type, duration_ms, video_renditions, date_taken, camera_make, camera_model, lens_model, shutter_speed,
      aperture, iso, focal_length, gps_lat, gps_lon, position, created_at)
      VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`)
    const s = (v: unknown) => (v === null || v === undefined ? null : String(v))
    const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
    const renditions = (v: unknown) => (Array.isArray(v) ? v.join(',') : s(v))
    try {
      db.transaction(() => {
        photos.forEach((p, i) => {
          const e = (p.exif && typeof p.exif === 'object' ? p.exif : {}) as Record<string, unknown>
          insert.run(p.id, user.id, sessionId, s(p.originalFilename) ?? '', (s(p.format) ?? 'jpg').toLowerCase(), n(p.width) ?? 0, n(p.height) ?? 0,
            n(p.fileSizeBytes) ?? 0, p.mediaType === 'video' ? 'video' : 'photo', n(p.durationMs), renditions(p.videoRenditions),
            s(e.dateTaken), s(e.cameraMake), s(e.cameraModel), s(e.lensModel), s(e.shutterSpeed), s(e.aperture), s(e.iso),
            s(e.focalLength), n(e.gpsLat), n(e.gpsLon), start + i, nowIso())
        })
      })()
    } catch (e) {
      if (e instanceof Error && /UNIQUE|PRIMARY/.test(e.message)) throw new HttpError(409, 'Photo déjà enregistrée')
      throw e
    }
    return { registered: photos.length, ids: photos.map((p) => p.id) }
  })
}
