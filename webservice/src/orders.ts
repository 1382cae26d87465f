// Orders placed on the public galleries, read by the photographer per
// delivery, with their lines. The interface never writes them.
import { randomUUID } from 'node:crypto'
import type { Order, OrderDetail, OrderItem } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { getDelivery } from './deliveries.js'
import { flag } from './fields.js'
import { HttpError, type Router } from './http.js'

export interface NewOrderItem {
  product_label?: string
  item_type: string
  photo_filename?: string
  quantity?: number
  free_quota_applied?: boolean
  free_price?: boolean
  line_total_cents?: number
}

export interface NewOrder {
  id?: string
  code?: string | null
  email?: string | null
  status?: string
  /** The lines' total when not given. */
  amount_cents?: number
  currency?: string
  created_at?: string
  items?: NewOrderItem[]
}

export function insertOrder(db: Db, userId: string, deliveryId: string, o: NewOrder): string {
  const id = o.id ?? randomUUID()
  const items = o.items ?? []
  const total = o.amount_cents ?? items.reduce((sum, i) => sum + (i.line_total_cents ?? 0), 0)
  db.prepare('INSERT INTO orders(id, user_id, delivery_id, code, email, status, amount_cents, currency, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)')
    .run(id, userId, deliveryId, o.code ?? null, o.email ?? null, o.status ?? 'pending', total, o.currency ?? 'EUR', o.created_at ?? nowIso())
  const line = db.prepare(
    `INSERT INTO order_items(id, order_id, product_label, item_type, photo_filename, quantity, free_quota_applied, free_price, line_total_cents, position)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  )
  items.forEach((i, n) => line.run(randomUUID(), id, i.product_label ?? '', i.item_type, i.photo_filename ?? '', i.quantity ?? 1,
    i.free_quota_applied ? 1 : 0, i.free_price ? 1 : 0, i.line_total_cents ?? 0, n))
  return id
}

const ORDER_SELECT = `SELECT o.id, o.delivery_id, o.code, o.email, o.created_at, o.status, o.amount_cents, o.currency,
  (SELECT COUNT(*) FROM order_items i WHERE i.order_id = o.id) AS item_count FROM orders o`

type ItemRow = Omit<OrderItem, 'free_quota_applied' | 'free_price'> & { free_quota_applied: number; free_price: number }

export function orderRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/commerce/orders', (ctx) => {
    const user = requireUser(db, ctx)
    const deliveryId = ctx.query.get('deliveryId')
    if (!deliveryId) throw new HttpError(400, 'Livraison requise')
    const d = getDelivery(db, user.id, deliveryId)
    return db.prepare(`${ORDER_SELECT} WHERE o.user_id = ? AND o.delivery_id = ? ORDER BY o.created_at DESC, o.id`).all(user.id, d.id) as Order[]
  })

  router.add('GET', '/api/commerce/orders/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const order = db.prepare(`${ORDER_SELECT} WHERE o.id = ? AND o.user_id = ?`).get(ctx.params[0], user.id) as Order | undefined
    if (!order) throw new HttpError(404, 'Commande introuvable')
    const items = (db.prepare(
      `SELECT id, product_label, item_type, photo_filename, quantity, free_quota_applied, free_price, line_total_cents
       FROM order_items WHERE order_id = ? ORDER BY position, rowid`,
    ).all(order.id) as ItemRow[]).map((i): OrderItem => ({ ...i, free_quota_applied: flag(i.free_quota_applied), free_price: flag(i.free_price) }))
    const detail: OrderDetail = { ...order, items }
    return detail
  })
}
