// The demo account's catalogue, payment state and deliveries (steps of
// demo.ts). The first step needs no media; the second picks the demo's
// photos from this service's own tables (by their order in the sessions).
import { insertCode } from './access-codes.js'
import { insertActivity } from './activity.js'
import { setConnectStatus } from './connect.js'
import type { Db } from './db.js'
import { insertDelivery, setDeliveryProduct, uniqueSlug } from './deliveries.js'
import { insertOrder } from './orders.js'
import { insertProduct } from './products.js'
import { appendPhotos, insertSection } from './sections.js'

export const WEDDING_GALLERY = 'Galerie du mariage'
export const FAMILY_CODE = 'Famille Martin'
export const LIMITED_CODE = 'Témoins'

const deliveryNamed = (db: Db, userId: string, name: string) =>
  (db.prepare('SELECT id FROM deliveries WHERE user_id = ? AND name = ? ORDER BY created_at LIMIT 1').get(userId, name) as { id: string } | undefined)?.id

export const sessionNamed = (db: Db, userId: string, name: string) =>
  (db.prepare('SELECT id FROM sessions WHERE user_id = ? AND name = ? ORDER BY created_at LIMIT 1').get(userId, name) as { id: string } | undefined)?.id

const productOf = (db: Db, userId: string, where: string, arg?: string) =>
  (db.prepare(`SELECT id FROM products WHERE user_id = ? AND ${where} LIMIT 1`).get(userId, ...(arg === undefined ? [] : [arg])) as { id: string } | undefined)?.id

/** Catalogue, payments configured but not connected, the wedding gallery's settings and a public draft. */
export function demoCatalogue(db: Db, userId: string): void {
  db.prepare('UPDATE products SET default_price_cents = 1250 WHERE user_id = ? AND is_hd_unit = 1').run(userId)
  const pack = insertProduct(db, userId, { type: 'digital_pack', label: 'Pack de 10 photos', default_price_cents: 9900, pack_size: 10, default_on: true })
  insertProduct(db, userId, { type: 'print', label: 'Tirage 13 × 18', default_price_cents: 800 })
  insertProduct(db, userId, { type: 'print', label: 'Toile 40 × 60', default_price_cents: 8900, active: false })
  const patron = insertProduct(db, userId, { type: 'mecene', label: 'Offrir la galerie', default_price_cents: 25000 })
  setConnectStatus(db, userId, { configured: true, connected: false, chargesEnabled: false, livemode: false })

  const gallery = deliveryNamed(db, userId, WEDDING_GALLERY)
  if (gallery) {
    db.prepare("UPDATE deliveries SET theme = 'wedding', access_mode = 'code', is_published = 1, allow_downloads = 1 WHERE id = ?").run(gallery)
    const hd = productOf(db, userId, 'is_hd_unit = 1')
    if (hd) setDeliveryProduct(db, gallery, hd, { enabled: 1 })
    setDeliveryProduct(db, gallery, pack, { enabled: 1, price_cents_override: 7900 })
    setDeliveryProduct(db, gallery, patron, { enabled: 1, free_price: 1, suggested_price_cents: 20000, min_price_cents: 10000 })
    insertCode(db, gallery, { label: FAMILY_CODE, free_downloads: 3 })
  }
  const portraits = sessionNamed(db, userId, 'Portraits studio')
  if (portraits) {
    const name = 'Portraits — sélection'
    insertDelivery(db, userId, { name, slug: uniqueSlug(db, userId, name), session_id: portraits, theme: 'minimal', access_mode: 'public' })
  }
}

export const mediaOf = (db: Db, userId: string, sessionId: string | undefined) =>
  sessionId
    ? (db.prepare('SELECT id, original_filename FROM photos WHERE user_id = ? AND session_id = ? AND is_trashed = 0 ORDER BY position, created_at, id')
      .all(userId, sessionId) as { id: string; original_filename: string }[])
    : []

/** The wedding gallery's sections, a code limited to one section, its orders and visitors' activity. */
export function demoGalleryMedia(db: Db, userId: string): void {
  const gallery = deliveryNamed(db, userId, WEDDING_GALLERY)
  if (!gallery) return
  const wedding = mediaOf(db, userId, sessionNamed(db, userId, 'Mariage Claire & Hugo'))
  const studio = mediaOf(db, userId, sessionNamed(db, userId, 'Portraits studio'))
  const ceremony = wedding.slice(0, 5)
  const portraits = [...wedding.slice(5, 7), ...studio.slice(0, 1)]
  const ceremonyId = insertSection(db, gallery, { name: 'Cérémonie' })
  appendPhotos(db, userId, ceremonyId, ceremony.map((p) => p.id))
  appendPhotos(db, userId, insertSection(db, gallery, { name: 'Portraits' }), portraits.map((p) => p.id))

  const family = db.prepare('SELECT id, code FROM access_codes WHERE delivery_id = ? AND label = ?').get(gallery, FAMILY_CODE) as
    { id: string; code: string } | undefined
  const limited = insertCode(db, gallery, { label: LIMITED_CODE, section_ids: [ceremonyId] })

  const hour = 3600_000
  const at = (hoursAgo: number) => new Date(Date.now() - hoursAgo * hour).toISOString()
  const hdLabel = 'Fichier Haute Définition'
  if (family && ceremony.length >= 2) {
    insertOrder(db, userId, gallery, {
      code: family.code, status: 'paid', currency: 'EUR', created_at: at(20),
      items: [
        { product_label: hdLabel, item_type: 'digital_unit', photo_filename: ceremony[0].original_filename, line_total_cents: 1250 },
        { product_label: hdLabel, item_type: 'digital_unit', photo_filename: ceremony[1].original_filename, free_quota_applied: true, line_total_cents: 0 },
      ],
    })
  }
  insertOrder(db, userId, gallery, {
    code: limited.code, status: 'pending', currency: 'EUR', created_at: at(4),
    items: [{ product_label: 'Pack de 10 photos', item_type: 'digital_pack', line_total_cents: 7900 }],
  })

  // About forty visits over both codes: page views, image views, downloads, purchases.
  const shown = [...ceremony, ...portraits]
  let n = 0
  const log = (code: string | undefined, event_type: string, photo?: { id: string }) =>
    insertActivity(db, gallery, { code_id: code ?? null, event_type, photo_id: photo?.id ?? null, created_at: at(48 - n++) })
  for (let visit = 0; visit < 5; visit++) {
    const code = visit % 2 === 0 ? family?.id : limited.id
    const seen = code === limited.id ? ceremony : shown
    log(code, 'page_view')
    seen.slice(0, 6).forEach((p, i) => log(code, 'image_view', seen[(i + visit) % seen.length] ?? p))
    if (seen.length > 0) log(code, 'download', seen[visit % seen.length])
    if (visit === 0 && seen.length > 0) log(code, 'purchase', seen[0])
  }
}
