// Test mode: the seed keys of deliveries and of what the interface never
// creates itself (sections with their media, codes, a delivery's products,
// activity, orders with their lines), read back by the contract tests.
import type { SalesMode } from '../../frontend/shell/records.js'
import { insertCode } from './access-codes.js'
import { insertActivity } from './activity.js'
import type { Db } from './db.js'
import { insertDelivery, setDeliveryProduct } from './deliveries.js'
import { HttpError } from './http.js'
import { insertOrder, type NewOrderItem } from './orders.js'
import { insertProduct, PRODUCT_TYPES } from './products.js'
import { appendPhotos, insertSection } from './sections.js'

type Row = Record<string, unknown>
const rows = (v: unknown): Row[] => (Array.isArray(v) ? v : []) as Row[]
const str = (v: unknown) => (typeof v === 'string' ? v : undefined)
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)
const bool = (v: unknown) => (typeof v === 'boolean' ? v : undefined)
const nullableNum = (v: unknown) => (v === null ? null : num(v))

export interface DeliverySeedOut {
  deliveries: string[]
  products: string[]
  sections: string[]
  codes: { id: string; code: string }[]
  activity: string[]
  orders: string[]
}

export function seedDeliveryRecords(db: Db, body: Row, owner: (ref: unknown) => string): DeliverySeedOut {
  const out: DeliverySeedOut = { deliveries: [], products: [], sections: [], codes: [], activity: [], orders: [] }
  const ownerOf = (deliveryId: unknown): { user: string; id: string } => {
    const r = db.prepare('SELECT id, user_id FROM deliveries WHERE id = ?').get(str(deliveryId) ?? '') as { id: string; user_id: string } | undefined
    if (!r) throw new HttpError(400, 'seed: needs a known delivery_id')
    return { user: r.user_id, id: r.id }
  }
  for (const d of rows(body.deliveries)) {
    out.deliveries.push(insertDelivery(db, owner(d.user), {
      id: str(d.id), name: str(d.name) ?? 'Livraison', slug: str(d.slug) ?? null, session_id: str(d.session_id) ?? null,
      is_published: d.is_published === true, theme: str(d.theme), access_mode: str(d.access_mode),
      sales_mode: str(d.sales_mode) as SalesMode | undefined, allow_downloads: bool(d.allow_downloads),
      free_downloads_default: num(d.free_downloads_default), freed_at: str(d.freed_at) ?? null, freed_by: str(d.freed_by) ?? null,
    }))
  }
  for (const p of rows(body.products)) {
    const type = PRODUCT_TYPES.find((t) => t === p.type) ?? 'digital_unit'
    out.products.push(insertProduct(db, owner(p.user), {
      id: str(p.id), type, label: str(p.label) ?? type, currency: str(p.currency), default_price_cents: num(p.default_price_cents) ?? 0,
      pack_size: num(p.pack_size) ?? null, default_on: p.default_on === true, active: bool(p.active),
    }))
  }
  for (const s of rows(body.sections)) {
    const d = ownerOf(s.delivery_id)
    const id = insertSection(db, d.id, { id: str(s.id), name: str(s.name) ?? 'Section', sort_order: num(s.sort_order) })
    appendPhotos(db, d.user, id, rows(s.photo_ids).map(String))
    out.sections.push(id)
  }
  // Access codes under either name.
  for (const c of [...rows(body.codes), ...rows(body.access_codes)]) {
    const d = ownerOf(c.delivery_id)
    out.codes.push(insertCode(db, d.id, {
      id: str(c.id), code: str(c.code), label: str(c.label) ?? null, free_downloads: num(c.free_downloads),
      section_ids: rows(c.section_ids).map(String),
    }))
  }
  for (const p of rows(body.delivery_products)) {
    const d = ownerOf(p.delivery_id)
    const product = str(p.product_id) ?? (db.prepare('SELECT id FROM products WHERE user_id = ? AND is_hd_unit = 1').get(d.user) as { id: string }).id
    const values: Record<string, unknown> = {}
    if (bool(p.enabled) !== undefined) values.enabled = p.enabled ? 1 : 0
    if (bool(p.free_price) !== undefined) values.free_price = p.free_price ? 1 : 0
    for (const k of ['price_cents_override', 'suggested_price_cents', 'min_price_cents'] as const) {
      if (nullableNum(p[k]) !== undefined) values[k] = nullableNum(p[k])
    }
    setDeliveryProduct(db, d.id, product, values)
  }
  for (const a of rows(body.activity)) {
    const d = ownerOf(a.delivery_id)
    out.activity.push(insertActivity(db, d.id, {
      event_type: str(a.event_type) ?? 'page_view', photo_id: str(a.photo_id) ?? null, code_id: str(a.code_id) ?? null,
      created_at: str(a.created_at),
    }))
  }
  for (const o of rows(body.orders)) {
    const d = ownerOf(o.delivery_id)
    out.orders.push(insertOrder(db, d.user, d.id, {
      id: str(o.id), code: str(o.code) ?? null, email: str(o.email) ?? null, status: str(o.status), amount_cents: num(o.amount_cents),
      currency: str(o.currency), created_at: str(o.created_at),
      items: rows(o.items).map((i): NewOrderItem => ({
        product_label: str(i.product_label), item_type: str(i.item_type) ?? 'digital_unit', photo_filename: str(i.photo_filename),
        quantity: num(i.quantity), free_quota_applied: i.free_quota_applied === true, free_price: i.free_price === true,
        line_total_cents: num(i.line_total_cents),
      })),
    }))
  }
  return out
}
