// The account's product catalogue. The high-definition product (`is_hd_unit`)
// is made with the account and stays: it cannot be deleted, switched off or
// taken off the defaults.
import { randomUUID } from 'node:crypto'
import type { Product, ProductType } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { flag, readBool, readCents, readChoice, readName } from './fields.js'
import { HttpError, objectBody, type Router } from './http.js'
import { updateOwnRow } from './rows.js'

export const PRODUCT_TYPES: readonly ProductType[] = ['digital_unit', 'digital_pack', 'digital_full', 'print', 'mecene']
const NOT_FOUND = 'Produit introuvable'
const HD_STAYS = 'Le Fichier Haute Définition est toujours proposé'
const BAD_PRICE = 'Prix invalide'
const BAD_PACK = 'Nombre de photos invalide'

export interface ProductRow {
  id: string
  user_id: string
  type: string
  label: string
  currency: string
  default_price_cents: number
  pack_size: number | null
  default_on: number
  is_hd_unit: number
  active: number
  sort_order: number
  created_at: string
}

export function productRecord(r: ProductRow): Product & { created_at: string } {
  return {
    id: r.id, type: r.type, label: r.label, currency: r.currency, default_price_cents: r.default_price_cents,
    pack_size: r.pack_size, default_on: flag(r.default_on), is_hd_unit: flag(r.is_hd_unit), active: flag(r.active),
    sort_order: r.sort_order, created_at: r.created_at,
  }
}

export const PRODUCT_ORDER = 'ORDER BY sort_order, created_at, id'

export function getProductRow(db: Db, userId: string, id: string): ProductRow {
  const row = db.prepare('SELECT * FROM products WHERE id = ? AND user_id = ?').get(id, userId) as ProductRow | undefined
  if (!row) throw new HttpError(404, NOT_FOUND)
  return row
}

export interface NewProduct {
  id?: string
  type: ProductType
  label: string
  currency?: string
  default_price_cents: number
  pack_size?: number | null
  default_on?: boolean
  active?: boolean
}

/** Appends a product at the end of the catalogue; answers its id. */
export function insertProduct(db: Db, userId: string, p: NewProduct): string {
  const id = p.id ?? randomUUID()
  const last = db.prepare('SELECT COALESCE(MAX(sort_order), 0) AS n FROM products WHERE user_id = ?').get(userId) as { n: number }
  db.prepare(
    `INSERT INTO products(id, user_id, type, label, currency, default_price_cents, pack_size, default_on, is_hd_unit, active, sort_order, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)`,
  ).run(id, userId, p.type, p.label, p.currency ?? 'EUR', p.default_price_cents, p.type === 'digital_pack' ? (p.pack_size ?? null) : null,
    p.default_on ? 1 : 0, p.active === false ? 0 : 1, last.n + 1, nowIso())
  return id
}

const readPack = (v: unknown): number => {
  if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 1) throw new HttpError(400, BAD_PACK)
  return v
}

export function productRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/products', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db.prepare(`SELECT * FROM products WHERE user_id = ? ${PRODUCT_ORDER}`).all(user.id) as ProductRow[]
    return rows.map(productRecord)
  })

  router.add('POST', '/api/products', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    const type = readChoice(b.type, PRODUCT_TYPES, 'Type de produit invalide')
    const id = insertProduct(db, user.id, {
      type,
      label: readName(b.label, 'Le libellé du produit est requis'),
      default_price_cents: readCents(b.defaultPriceCents, BAD_PRICE),
      pack_size: type === 'digital_pack' ? readPack(b.packSize) : null,
      default_on: b.defaultOn === undefined ? false : readBool(b.defaultOn, 'Valeur par défaut invalide'),
    })
    ctx.res.statusCode = 201
    return productRecord(getProductRow(db, user.id, id))
  })

  router.add('PUT', '/api/products/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getProductRow(db, user.id, ctx.params[0])
    const b = objectBody(ctx)
    const hd = flag(row.is_hd_unit)
    if (hd && ('active' in b || 'defaultOn' in b)) throw new HttpError(400, HD_STAYS)
    const f: Record<string, unknown> = {}
    if ('label' in b) f.label = readName(b.label, 'Le libellé du produit est requis')
    if ('defaultPriceCents' in b) f.default_price_cents = readCents(b.defaultPriceCents, BAD_PRICE)
    if ('packSize' in b && !hd && row.type === 'digital_pack') f.pack_size = readPack(b.packSize)
    if ('defaultOn' in b) f.default_on = readBool(b.defaultOn, 'Valeur par défaut invalide') ? 1 : 0
    if ('active' in b) f.active = readBool(b.active, 'Activation invalide') ? 1 : 0
    updateOwnRow(db, 'products', f, row.id, user.id)
    return productRecord(getProductRow(db, user.id, row.id))
  })

  router.add('DELETE', '/api/products/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getProductRow(db, user.id, ctx.params[0])
    if (flag(row.is_hd_unit)) throw new HttpError(409, 'Le Fichier Haute Définition ne peut pas être supprimé')
    db.prepare('DELETE FROM products WHERE id = ? AND user_id = ?').run(row.id, user.id)
    return { ok: true }
  })
}
