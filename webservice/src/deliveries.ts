// Deliveries of the signed-in account (client galleries made from a session)
// and the products each delivery offers.
import { randomUUID } from 'node:crypto'
import type { Delivery, DeliveryDetail, DeliveryProduct, SalesMode, Section } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { flag, readBool, readCentsOrNull, readChoice, readCount, readName } from './fields.js'
import { HttpError, objectBody, type Router } from './http.js'
import { getProductRow, productRecord, type ProductRow } from './products.js'
import { updateOwnRow } from './rows.js'
import { getSession } from './sessions.js'

export const THEMES = ['modern', 'sport', 'classic', 'wedding', 'elegant', 'minimal'] as const
export const ACCESS_MODES = ['public', 'code'] as const
export const SALES_MODES: readonly SalesMode[] = ['shop', 'free']
export const DELIVERY_NOT_FOUND = 'Livraison introuvable'
export const BAD_FREE_DOWNLOADS = 'Nombre de téléchargements gratuits invalide'

export interface NewDelivery {
  id?: string
  name: string
  slug?: string | null
  session_id?: string | null
  is_published?: boolean
  theme?: string
  access_mode?: string
  sales_mode?: SalesMode
  allow_downloads?: boolean
  free_downloads_default?: number
  freed_at?: string | null
  freed_by?: string | null
}

export function insertDelivery(db: Db, userId: string, d: NewDelivery): string {
  const id = d.id ?? randomUUID()
  db.prepare(
    `INSERT INTO deliveries(id, user_id, session_id, name, slug, is_published, created_at, theme, access_mode, sales_mode,
       allow_downloads, free_downloads_default, freed_at, freed_by)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  ).run(id, userId, d.session_id ?? null, d.name, d.slug ?? null, d.is_published ? 1 : 0, nowIso(), d.theme ?? 'modern',
    d.access_mode ?? 'code', d.sales_mode ?? 'shop', d.allow_downloads === false ? 0 : 1, d.free_downloads_default ?? 0,
    d.freed_at ?? null, d.freed_by ?? null)
  return id
}

/** A slug made of the name's letters and digits, unique among the account's deliveries. */
export function uniqueSlug(db: Db, userId: string, name: string): string {
  const base = name.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
    .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60).replace(/-+$/, '') || 'livraison'
  const taken = db.prepare('SELECT 1 FROM deliveries WHERE user_id = ? AND slug = ?')
  let slug = base
  for (let n = 2; taken.get(userId, slug); n++) slug = `${base}-${n}`
  return slug
}

const DELIVERY_SELECT = `
SELECT d.id, d.name, d.slug, d.session_id, s.name AS session_name, d.theme, d.access_mode, d.is_published,
  d.allow_downloads, d.sales_mode, d.free_downloads_default, d.freed_at, d.freed_by, d.created_at,
  (SELECT COUNT(*) FROM sections x WHERE x.delivery_id = d.id) AS section_count,
  (SELECT COUNT(DISTINCT sp.photo_id) FROM section_photos sp JOIN sections x ON x.id = sp.section_id
     WHERE x.delivery_id = d.id) AS photo_count,
  (SELECT COUNT(DISTINCT sp.photo_id) FROM section_photos sp JOIN sections x ON x.id = sp.section_id
     JOIN photos p ON p.id = sp.photo_id WHERE x.delivery_id = d.id AND p.media_type = 'video') AS video_count,
  (SELECT COUNT(*) FROM access_codes c WHERE c.delivery_id = d.id) AS code_count
FROM deliveries d LEFT JOIN sessions s ON s.id = d.session_id AND s.user_id = d.user_id`

type DeliveryRow = Omit<Delivery, 'is_published' | 'allow_downloads'> & { is_published: number; allow_downloads: number }

const deliveryRecord = (r: DeliveryRow): Delivery => ({
  ...r, session_name: r.session_name ?? null, is_published: flag(r.is_published), allow_downloads: flag(r.allow_downloads),
})

function listDeliveries(db: Db, userId: string, sessionId?: string): Delivery[] {
  const where = sessionId === undefined ? 'd.user_id = ?' : 'd.user_id = ? AND d.session_id = ?'
  const args = sessionId === undefined ? [userId] : [userId, sessionId]
  return (db.prepare(`${DELIVERY_SELECT} WHERE ${where} ORDER BY d.created_at DESC, d.id`).all(...args) as DeliveryRow[])
    .map(deliveryRecord)
}

/** The account's delivery; 404 for an unknown id or another account's. */
export function getDelivery(db: Db, userId: string, id: string): Delivery {
  const row = db.prepare(`${DELIVERY_SELECT} WHERE d.id = ? AND d.user_id = ?`).get(id, userId) as DeliveryRow | undefined
  if (!row) throw new HttpError(404, DELIVERY_NOT_FOUND)
  return deliveryRecord(row)
}

export function sectionsOf(db: Db, deliveryId: string): Section[] {
  const sections = db.prepare('SELECT id, name, sort_order FROM sections WHERE delivery_id = ? ORDER BY sort_order, created_at, rowid')
    .all(deliveryId) as Omit<Section, 'photo_ids'>[]
  const ids = db.prepare('SELECT photo_id FROM section_photos WHERE section_id = ? ORDER BY position, rowid')
  return sections.map((s) => ({ ...s, photo_ids: (ids.all(s.id) as { photo_id: string }[]).map((r) => r.photo_id) }))
}

export function deliveryDetail(db: Db, userId: string, id: string): DeliveryDetail {
  const d = getDelivery(db, userId, id)
  return { ...d, sections: sectionsOf(db, d.id) }
}

type DeliveryProductRow = ProductRow & {
  enabled: number | null
  price_cents_override: number | null
  free_price: number | null
  suggested_price_cents: number | null
  min_price_cents: number | null
}

function deliveryProductRecord(r: DeliveryProductRow): DeliveryProduct {
  return {
    ...productRecord(r),
    enabled: flag(r.enabled),
    price_cents_override: r.price_cents_override,
    effective_price_cents: r.price_cents_override ?? r.default_price_cents,
    free_price: flag(r.free_price),
    suggested_price_cents: r.suggested_price_cents,
    min_price_cents: r.min_price_cents,
  }
}

const DELIVERY_PRODUCT_SELECT = `
SELECT p.*, dp.enabled, dp.price_cents_override, dp.free_price, dp.suggested_price_cents, dp.min_price_cents
FROM products p LEFT JOIN delivery_products dp ON dp.product_id = p.id AND dp.delivery_id = ?`

/** Every active product of the catalogue with this delivery's setting (none: not offered). */
function deliveryProducts(db: Db, userId: string, deliveryId: string): DeliveryProduct[] {
  return (db.prepare(`${DELIVERY_PRODUCT_SELECT} WHERE p.user_id = ? AND p.active = 1 ORDER BY p.sort_order, p.created_at, p.id`)
    .all(deliveryId, userId) as DeliveryProductRow[]).map(deliveryProductRecord)
}

type ProductColumn = 'enabled' | 'price_cents_override' | 'free_price' | 'suggested_price_cents' | 'min_price_cents'

/** Writes one delivery's settings of one product (the row is made on first use). */
export function setDeliveryProduct(db: Db, deliveryId: string, productId: string, values: Partial<Record<ProductColumn, unknown>>): void {
  db.prepare('INSERT OR IGNORE INTO delivery_products(delivery_id, product_id) VALUES (?, ?)').run(deliveryId, productId)
  const cols = Object.keys(values) as ProductColumn[]
  // Column names come from the fixed list of ProductColumn, values are bound.
  if (cols.length > 0) {
    db.prepare(`UPDATE delivery_products SET ${cols.map((c) => `${c} = ?`).join(', ')} WHERE delivery_id = ? AND product_id = ?`)
      .run(...cols.map((c) => values[c]), deliveryId, productId)
  }
}

type DeliveryColumn = 'name' | 'theme' | 'access_mode' | 'is_published' | 'allow_downloads' | 'sales_mode' | 'free_downloads_default'

function readPatch(b: Record<string, unknown>): Partial<Record<DeliveryColumn, unknown>> {
  const out: Partial<Record<DeliveryColumn, unknown>> = {}
  if ('name' in b) out.name = readName(b.name, 'Le nom de la livraison est requis')
  if ('theme' in b) out.theme = readChoice(b.theme, THEMES, 'Thème invalide')
  if ('accessMode' in b) out.access_mode = readChoice(b.accessMode, ACCESS_MODES, 'Mode d’accès invalide')
  if ('isPublished' in b) out.is_published = readBool(b.isPublished, 'Publication invalide') ? 1 : 0
  if ('allowDownloads' in b) out.allow_downloads = readBool(b.allowDownloads, 'Téléchargements invalides') ? 1 : 0
  if ('salesMode' in b) out.sales_mode = readChoice(b.salesMode, SALES_MODES, 'Mode de vente invalide')
  if ('freeDownloadsDefault' in b) out.free_downloads_default = readCount(b.freeDownloadsDefault, BAD_FREE_DOWNLOADS)
  return out
}

export function deliveryRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/deliveries', (ctx) => listDeliveries(db, requireUser(db, ctx).id))

  router.add('POST', '/api/deliveries', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    if (typeof b.sessionId !== 'string' || b.sessionId === '') throw new HttpError(400, 'Séance requise')
    const session = getSession(db, user.id, b.sessionId)
    const name = readName(b.name, 'Le nom de la livraison est requis')
    const theme = b.theme === undefined ? 'modern' : readChoice(b.theme, THEMES, 'Thème invalide')
    const accessMode = b.accessMode === undefined ? 'code' : readChoice(b.accessMode, ACCESS_MODES, 'Mode d’accès invalide')
    const id = db.transaction(() => {
      const made = insertDelivery(db, user.id, { name, session_id: session.id, theme, access_mode: accessMode, slug: uniqueSlug(db, user.id, name) })
      // New deliveries offer the products marked as proposed by default.
      db.prepare(
        `INSERT INTO delivery_products(delivery_id, product_id, enabled)
         SELECT ?, id, 1 FROM products WHERE user_id = ? AND active = 1 AND default_on = 1`,
      ).run(made, user.id)
      return made
    })()
    ctx.res.statusCode = 201
    return deliveryDetail(db, user.id, id)
  })

  router.add('GET', '/api/deliveries/session/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const session = getSession(db, user.id, ctx.params[0])
    return listDeliveries(db, user.id, session.id)
  })

  router.add('GET', '/api/deliveries/:id', (ctx) => deliveryDetail(db, requireUser(db, ctx).id, ctx.params[0]))

  router.add('PUT', '/api/deliveries/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    updateOwnRow(db, 'deliveries', readPatch(objectBody(ctx)), d.id, user.id)
    return deliveryDetail(db, user.id, d.id)
  })

  router.add('DELETE', '/api/deliveries/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    db.prepare('DELETE FROM deliveries WHERE id = ? AND user_id = ?').run(d.id, user.id)
    return { ok: true }
  })

  router.add('GET', '/api/deliveries/:id/products', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    return deliveryProducts(db, user.id, d.id)
  })

  router.add('PUT', '/api/deliveries/:id/products/:pid', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    const p = getProductRow(db, user.id, ctx.params[1])
    const b = objectBody(ctx)
    const values: Partial<Record<ProductColumn, unknown>> = {}
    if ('enabled' in b) values.enabled = readBool(b.enabled, 'Activation invalide') ? 1 : 0
    if ('freePrice' in b) values.free_price = readBool(b.freePrice, 'Prix libre invalide') ? 1 : 0
    if ('priceCentsOverride' in b) values.price_cents_override = readCentsOrNull(b.priceCentsOverride, 'Prix invalide')
    if ('suggestedPriceCents' in b) values.suggested_price_cents = readCentsOrNull(b.suggestedPriceCents, 'Prix suggéré invalide')
    if ('minPriceCents' in b) values.min_price_cents = readCentsOrNull(b.minPriceCents, 'Prix minimum invalide')
    setDeliveryProduct(db, d.id, p.id, values)
    const row = db.prepare(`${DELIVERY_PRODUCT_SELECT} WHERE p.id = ? AND p.user_id = ?`).get(d.id, p.id, user.id) as DeliveryProductRow
    return deliveryProductRecord(row)
  })
}
