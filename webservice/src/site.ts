// The photographer's public web site: one document per account, stored as
// it is sent, its publication (a copy of the document taken when publishing)
// with its custom domain, and the messages visitors send through its contact
// form.
import { randomUUID } from 'node:crypto'
import type { ContactMessage, SiteState } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { HttpError, type Ctx, type Router } from './http.js'

interface SiteRow {
  user_id: string
  config: string | null
  published_config: string | null
  is_published: number
  published_at: string | null
  custom_domain: string | null
}

interface MessageRow {
  id: string
  sender_name: string
  sender_email: string | null
  message: string
  created_at: string
  read_at: string | null
}

const MESSAGE_NOT_FOUND = 'Message introuvable'

const siteRow = (db: Db, userId: string) =>
  db.prepare('SELECT * FROM sites WHERE user_id = ?').get(userId) as SiteRow | undefined

/** The account's site row, made empty on first use. */
function ensureSite(db: Db, userId: string): SiteRow {
  db.prepare('INSERT OR IGNORE INTO sites(user_id, updated_at) VALUES (?, ?)').run(userId, nowIso())
  return siteRow(db, userId)!
}

export function siteState(db: Db, userId: string): SiteState {
  const row = siteRow(db, userId)
  const unread = db.prepare('SELECT COUNT(*) AS n FROM site_messages WHERE user_id = ? AND read_at IS NULL').get(userId) as { n: number }
  const published = row?.is_published === 1
  return {
    isPublished: published,
    publishedAt: row?.published_at ?? null,
    customDomain: row?.custom_domain ?? null,
    isDirty: published && row?.config !== row?.published_config,
    unreadMessages: Number(unread.n),
    config: row?.config ? JSON.parse(row.config) : null,
  }
}

/** Stores the document as received; the published copy stays until the next publication. */
export function storeSite(db: Db, userId: string, config: object): void {
  ensureSite(db, userId)
  db.prepare('UPDATE sites SET config = ?, updated_at = ? WHERE user_id = ?').run(JSON.stringify(config), nowIso(), userId)
}

export function publishSite(db: Db, userId: string): string {
  const row = siteRow(db, userId)
  if (!row?.config) throw new HttpError(409, 'Aucun site à publier')
  const at = nowIso()
  db.prepare('UPDATE sites SET published_config = config, is_published = 1, published_at = ?, updated_at = ? WHERE user_id = ?')
    .run(at, at, userId)
  return at
}

const HOST_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/

/**
 * The domain as the service keeps it: trimmed, lower case, without the
 * scheme and the trailing slash; null for an empty text. Anything but a
 * host name with at least one dot is refused.
 */
export function normaliseDomain(raw: unknown): string | null {
  if (raw === null || raw === undefined) return null
  if (typeof raw !== 'string') throw new HttpError(400, 'Domaine invalide')
  const host = raw.trim().toLowerCase().replace(/^https?:\/\//, '').replace(/\/+$/, '')
  if (host === '') return null
  const labels = host.split('.')
  if (host.length > 253 || labels.length < 2 || !labels.every((l) => HOST_LABEL.test(l)) || /^\d+$/.test(labels[labels.length - 1])) {
    throw new HttpError(400, 'Domaine invalide')
  }
  return host
}

export interface NewSiteMessage {
  id?: string
  sender_name: string
  sender_email?: string | null
  message: string
  created_at?: string
  read_at?: string | null
}

export function insertSiteMessage(db: Db, userId: string, m: NewSiteMessage): string {
  const id = m.id ?? randomUUID()
  db.prepare('INSERT INTO site_messages(id, user_id, sender_name, sender_email, message, created_at, read_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
    .run(id, userId, m.sender_name, m.sender_email ?? null, m.message, m.created_at ?? nowIso(), m.read_at ?? null)
  return id
}

const messageRecord = (r: MessageRow): ContactMessage => ({
  id: r.id, sender_name: r.sender_name, sender_email: r.sender_email ?? '', message: r.message, created_at: r.created_at, read_at: r.read_at,
})

function ownMessage(db: Db, userId: string, id: string): MessageRow {
  const row = db.prepare('SELECT * FROM site_messages WHERE id = ? AND user_id = ?').get(id, userId) as MessageRow | undefined
  if (!row) throw new HttpError(404, MESSAGE_NOT_FOUND)
  return row
}

/** The body's `config`: an object, else 400 "Site invalide". */
function configOf(ctx: Ctx): object {
  let body: unknown
  try {
    body = ctx.json()
  } catch {
    throw new HttpError(400, 'Site invalide')
  }
  const config = body && typeof body === 'object' && !Array.isArray(body) ? (body as { config?: unknown }).config : undefined
  if (!config || typeof config !== 'object' || Array.isArray(config)) throw new HttpError(400, 'Site invalide')
  return config
}

export function siteRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/site', (ctx) => siteState(db, requireUser(db, ctx).id))

  router.add('PUT', '/api/site', (ctx) => {
    const user = requireUser(db, ctx)
    storeSite(db, user.id, configOf(ctx))
    return { ok: true }
  })

  router.add('POST', '/api/site/publish', (ctx) => {
    const user = requireUser(db, ctx)
    return { isPublished: true, publishedAt: publishSite(db, user.id) }
  })

  router.add('POST', '/api/site/unpublish', (ctx) => {
    const user = requireUser(db, ctx)
    db.prepare('UPDATE sites SET is_published = 0, updated_at = ? WHERE user_id = ?').run(nowIso(), user.id)
    return { isPublished: false }
  })

  router.add('PUT', '/api/site/domain', (ctx) => {
    const user = requireUser(db, ctx)
    let body: unknown
    try {
      body = ctx.json()
    } catch {
      throw new HttpError(400, 'Domaine invalide')
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'Domaine invalide')
    const customDomain = normaliseDomain((body as { customDomain?: unknown }).customDomain)
    ensureSite(db, user.id)
    db.prepare('UPDATE sites SET custom_domain = ?, updated_at = ? WHERE user_id = ?').run(customDomain, nowIso(), user.id)
    return { customDomain }
  })

  router.add('GET', '/api/site/messages', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db
      .prepare('SELECT * FROM site_messages WHERE user_id = ? ORDER BY created_at DESC, rowid DESC')
      .all(user.id) as MessageRow[]
    return rows.map(messageRecord)
  })

  router.add('PUT', '/api/site/messages/:id/read', (ctx) => {
    const user = requireUser(db, ctx)
    const row = ownMessage(db, user.id, ctx.params[0])
    const readAt = row.read_at ?? nowIso()
    db.prepare('UPDATE site_messages SET read_at = ? WHERE id = ? AND user_id = ?').run(readAt, row.id, user.id)
    return { read_at: readAt }
  })

  router.add('DELETE', '/api/site/messages/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = ownMessage(db, user.id, ctx.params[0])
    db.prepare('DELETE FROM site_messages WHERE id = ? AND user_id = ?').run(row.id, user.id)
    return { ok: true }
  })
}

/**
 * Test seeding: `sites` ({user, config, isPublished, publishedConfig,
 * publishedAt, customDomain}; a published site without `publishedConfig` is
 * published as it stands) and `siteMessages` ({user, id, sender_name,
 * sender_email, message, created_at, read_at}).
 */
export function seedSites(db: Db, body: Record<string, unknown>, owner: (ref: unknown) => string): { sites: string[]; siteMessages: string[] } {
  const list = (v: unknown) => (Array.isArray(v) ? v : []) as Record<string, unknown>[]
  const str = (v: unknown) => (typeof v === 'string' ? v : null)
  const out = { sites: [] as string[], siteMessages: [] as string[] }
  for (const s of list(body.sites)) {
    const userId = owner(s.user)
    ensureSite(db, userId)
    const config = s.config && typeof s.config === 'object' ? JSON.stringify(s.config) : null
    const published = s.isPublished === true
    const publishedConfig = s.publishedConfig && typeof s.publishedConfig === 'object' ? JSON.stringify(s.publishedConfig) : config
    db.prepare(
      `UPDATE sites SET config = ?, published_config = ?, is_published = ?, published_at = ?, custom_domain = ?, updated_at = ?
       WHERE user_id = ?`,
    ).run(config, published ? publishedConfig : null, published ? 1 : 0, published ? (str(s.publishedAt) ?? nowIso()) : str(s.publishedAt),
      normaliseDomain(s.customDomain), nowIso(), userId)
    out.sites.push(userId)
  }
  for (const m of list(body.siteMessages)) {
    out.siteMessages.push(insertSiteMessage(db, owner(m.user), {
      id: str(m.id) ?? undefined, sender_name: str(m.sender_name) ?? 'Visiteur', sender_email: str(m.sender_email),
      message: str(m.message) ?? '', created_at: str(m.created_at) ?? undefined, read_at: str(m.read_at),
    }))
  }
  return out
}
