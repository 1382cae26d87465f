// Share links: one item of the account reachable without an account, shown
// on a page of the service (`view`) or downloaded as its original
// (`download`), until the end of a chosen day or for ever. Each opening of
// the public address is counted and kept in the link's journal. A link goes
// with its item (the trash emptied, the account removed). The addresses a
// page hands out are bound to its link: they stop working with the link
// (deleted or expired) and while its item is in the trash.
import { randomBytes, randomUUID } from 'node:crypto'
import type { ShareLink, ShareMode, ShareOpen } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { attachmentHeader, STREAMED, streamObject, type Signer, type StorageTarget } from './files.js'
import { escapeHtml } from './html.js'
import { HttpError, objectBody, type Ctx, type Router } from './http.js'
import { renditionHeights } from './photos.js'

const LINK_NOT_FOUND = 'Lien introuvable'
const PHOTO_NOT_FOUND = 'Photo introuvable'
const MODES: readonly ShareMode[] = ['view', 'download']
/** 32 random bytes in Base64url, without padding. */
const TOKEN_FORM = /^[A-Za-z0-9_-]{43}$/
const ISO_INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$/

interface LinkRow {
  id: string
  user_id: string
  photo_id: string
  token: string
  mode: ShareMode
  expires_at: string | null
  open_count: number
  last_opened_at: string | null
}

interface SharedItem {
  id: string
  user_id: string
  original_filename: string
  title: string | null
  format: string
  version: number
  media_type: string
  video_renditions: string | null
  is_trashed: number
}

const LINK_COLUMNS = 'id, user_id, photo_id, token, mode, expires_at, open_count, last_opened_at'

const isExpired = (r: Pick<LinkRow, 'expires_at'>, now = Date.now()) => r.expires_at !== null && Date.parse(r.expires_at) < now

function linkRecord(r: LinkRow, now = Date.now()): ShareLink {
  return {
    id: r.id, token: r.token, mode: r.mode, expiresAt: r.expires_at, expired: isExpired(r, now),
    openCount: Number(r.open_count), lastOpenedAt: r.last_opened_at,
  }
}

/** The instant of an ISO 8601 date-time text with its zone, or null. */
function readInstant(v: unknown): number | null {
  if (typeof v !== 'string' || !ISO_INSTANT.test(v)) return null
  const t = Date.parse(v)
  return Number.isFinite(t) ? t : null
}

/** The address the link was opened from, as the connection gives it. */
function visitorAddress(ctx: Ctx): string | null {
  const a = ctx.req.socket.remoteAddress ?? null
  return a && a.startsWith('::ffff:') ? a.slice(7) : a
}

function sendPage(ctx: Ctx, status: number, title: string, body: string, mediaOrigin = "'self'"): typeof STREAMED {
  const html = Buffer.from(`<!doctype html><html lang="fr"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>${escapeHtml(title)}</title>
<style>html,body{margin:0;height:100%;background:#000;color:#ddd;font:15px/1.5 system-ui,sans-serif}
main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:12px;box-sizing:border-box;padding:24px}
img,video{max-width:100%;max-height:calc(100vh - 96px);display:block}h1{font-size:14px;font-weight:500;color:#aaa;margin:0;text-align:center}
p{color:#aaa}</style></head><body><main>${body}</main></body></html>`)
  ctx.res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': html.length,
    // The page only shows the item: no script, nothing from elsewhere.
    'Content-Security-Policy': `default-src 'none'; img-src ${mediaOrigin}; media-src ${mediaOrigin}; style-src 'unsafe-inline'`,
    'Referrer-Policy': 'no-referrer',
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-store',
  })
  ctx.res.end(html)
  return STREAMED
}

export interface NewShareLink {
  mode: ShareMode
  expiresAt?: string | null
  createdAt?: string
  /** Openings to journal, each counted. */
  opens?: { at: string; userAgent: string | null; ip: string | null }[]
}

/** A link of the account's item (the demo's links). */
export function insertShareLink(db: Db, userId: string, photoId: string, l: NewShareLink): string {
  const id = randomUUID()
  const opens = l.opens ?? []
  const last = opens.reduce<string | null>((m, o) => (m === null || o.at > m ? o.at : m), null)
  db.prepare(
    `INSERT INTO share_links(id, user_id, photo_id, token, mode, expires_at, open_count, last_opened_at, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  ).run(id, userId, photoId, randomBytes(32).toString('base64url'), l.mode, l.expiresAt ?? null, opens.length, last, l.createdAt ?? nowIso())
  const add = db.prepare('INSERT INTO share_opens(link_id, opened_at, user_agent, ip) VALUES (?, ?, ?, ?)')
  for (const o of opens) add.run(id, o.at, o.userAgent, o.ip)
  return id
}

/** Whether the link still shows the object `key`: it exists, has not expired, and its item is out of the trash and holds the key. */
export function shareServes(db: Db, linkId: string, key: string, now = Date.now()): boolean {
  const row = db.prepare(
    `SELECT l.expires_at, p.user_id, p.id FROM share_links l JOIN photos p ON p.id = l.photo_id AND p.user_id = l.user_id
     WHERE l.id = ? AND p.is_trashed = 0`,
  ).get(linkId) as { expires_at: string | null; user_id: string; id: string } | undefined
  return row !== undefined && !isExpired(row, now) && key.startsWith(`${row.user_id}/${row.id}/`)
}

export function shareRoutes(router: Router, db: Db, signer: Signer, storage: () => StorageTarget | null): void {
  const ownItem = (userId: string, id: string) =>
    db.prepare('SELECT id, is_trashed FROM photos WHERE id = ? AND user_id = ?').get(id, userId) as
      { id: string; is_trashed: number } | undefined

  function ownLink(userId: string, id: string): LinkRow {
    const row = db.prepare(`SELECT ${LINK_COLUMNS} FROM share_links WHERE id = ? AND user_id = ?`).get(id, userId) as LinkRow | undefined
    if (!row) throw new HttpError(404, LINK_NOT_FOUND)
    return row
  }

  // The item's links, newest first.
  router.add('GET', '/api/shares/photo/:id', (ctx) => {
    const user = requireUser(db, ctx)
    if (!ownItem(user.id, ctx.params[0])) throw new HttpError(404, PHOTO_NOT_FOUND)
    const rows = db.prepare(
      `SELECT ${LINK_COLUMNS} FROM share_links WHERE photo_id = ? AND user_id = ? ORDER BY created_at DESC, rowid DESC`,
    ).all(ctx.params[0], user.id) as LinkRow[]
    const now = Date.now()
    return rows.map((r) => linkRecord(r, now))
  })

  router.add('POST', '/api/shares', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    if (typeof b.photoId !== 'string') throw new HttpError(400, 'Élément invalide')
    const item = ownItem(user.id, b.photoId)
    if (!item || item.is_trashed) throw new HttpError(404, PHOTO_NOT_FOUND)
    if (typeof b.mode !== 'string' || !MODES.includes(b.mode as ShareMode)) throw new HttpError(400, 'Mode de partage invalide')
    let expiresAt: string | null = null
    if (b.expiresAt !== null && b.expiresAt !== undefined) {
      const t = readInstant(b.expiresAt)
      if (t === null) throw new HttpError(400, 'Date d’expiration invalide')
      if (t < Date.now()) throw new HttpError(400, 'La date d’expiration est déjà passée')
      expiresAt = new Date(t).toISOString()
    }
    const id = randomUUID()
    db.prepare(
      'INSERT INTO share_links(id, user_id, photo_id, token, mode, expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
    ).run(id, user.id, item.id, randomBytes(32).toString('base64url'), b.mode, expiresAt, nowIso())
    return linkRecord(ownLink(user.id, id))
  })

  router.add('DELETE', '/api/shares/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const link = ownLink(user.id, ctx.params[0])
    db.prepare('DELETE FROM share_links WHERE id = ? AND user_id = ?').run(link.id, user.id)
    return { deleted: link.id }
  })

  // The link's journal, newest first.
  router.add('GET', '/api/shares/:id/opens', (ctx) => {
    const user = requireUser(db, ctx)
    const link = ownLink(user.id, ctx.params[0])
    return db.prepare(
      'SELECT opened_at AS openedAt, user_agent AS userAgent, ip FROM share_opens WHERE link_id = ? ORDER BY opened_at DESC, id DESC',
    ).all(link.id) as ShareOpen[]
  })

  // The public address.
  router.add('GET', '/s/:token', async (ctx) => {
    const token = ctx.params[0]
    const link = TOKEN_FORM.test(token)
      ? (db.prepare(`SELECT ${LINK_COLUMNS} FROM share_links WHERE token = ?`).get(token) as LinkRow | undefined)
      : undefined
    const item = link
      ? (db.prepare(
        `SELECT id, user_id, original_filename, title, format, version, media_type, video_renditions, is_trashed
         FROM photos WHERE id = ? AND user_id = ?`,
      ).get(link.photo_id, link.user_id) as SharedItem | undefined)
      : undefined
    if (!link || !item || item.is_trashed) return sendPage(ctx, 404, 'Lien introuvable', '<p>Ce lien n’existe pas ou plus.</p>')
    if (isExpired(link)) return sendPage(ctx, 410, 'Lien expiré', '<p>Ce lien a expiré.</p>')

    const key = (file: string) => `${item.user_id}/${item.id}/v${Number(item.version) || 1}/${file}`
    // The original's name comes from the record's format: letters and digits
    // only, so it never reaches outside the item's own folder.
    const format = (item.format || 'jpg').toLowerCase()
    const original = /^[a-z0-9]+$/.test(format) ? `original.${format}` : null
    const heights = item.media_type === 'video' ? renditionHeights(item.video_renditions) : []
    const rendition = heights.includes(1080) ? 1080 : heights[heights.length - 1]
    const target = storage()
    const stream = link.mode === 'download' ? original : item.media_type === 'video' ? (rendition ? `video_${rendition}.mp4` : original) : 'web.jpg'
    if (!stream || (link.mode === 'download' && !target)) return sendPage(ctx, 404, 'Fichier introuvable', '<p>Ce fichier n’est pas disponible.</p>')

    // Only an opening that is answered is journaled.
    const at = nowIso()
    db.transaction(() => {
      db.prepare('INSERT INTO share_opens(link_id, opened_at, user_agent, ip) VALUES (?, ?, ?, ?)')
        .run(link.id, at, String(ctx.req.headers['user-agent'] ?? '').slice(0, 1024), visitorAddress(ctx))
      db.prepare('UPDATE share_links SET open_count = open_count + 1, last_opened_at = ? WHERE id = ?').run(at, link.id)
    })()

    if (link.mode === 'download' && target) {
      await streamObject(ctx, target, key(stream), {
        'content-disposition': attachmentHeader(item.original_filename, stream),
        'cache-control': 'no-store',
      })
      return STREAMED
    }
    const name = item.title || item.original_filename || ''
    const caption = name ? `<h1>${escapeHtml(name)}</h1>` : ''
    const signed = (file: string) => escapeHtml(signer.sign(key(file), undefined, link.id))
    const src = signed(stream)
    const media = item.media_type === 'video'
      ? `<video controls playsinline preload="metadata" poster="${signed('web.jpg')}" src="${src}"></video>`
      : `<img alt="${escapeHtml(name)}" src="${src}">`
    return sendPage(ctx, 200, name || 'Partage', media + caption)
  })
}
