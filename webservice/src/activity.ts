// What the visitors of a delivery did (page views, image views, downloads,
// purchases), newest first; recorded by the public gallery.
import { randomUUID } from 'node:crypto'
import type { ActivityEntry } from '../../frontend/shell/records.js'
import { requireCodeOf } from './access-codes.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { getDelivery } from './deliveries.js'
import type { Router } from './http.js'

export const EVENT_TYPES = ['page_view', 'image_view', 'download', 'purchase'] as const

export interface NewActivity {
  event_type: string
  photo_id?: string | null
  code_id?: string | null
  created_at?: string
}

export function insertActivity(db: Db, deliveryId: string, a: NewActivity): string {
  const id = randomUUID()
  db.prepare('INSERT INTO activity_log(id, delivery_id, code_id, event_type, photo_id, created_at) VALUES (?, ?, ?, ?, ?, ?)')
    .run(id, deliveryId, a.code_id ?? null, a.event_type, a.photo_id ?? null, a.created_at ?? nowIso())
  return id
}

export function activityRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/activity-log/delivery/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    const codeId = ctx.query.get('codeId')
    const columns = 'id, event_type, photo_id, code_id, created_at'
    if (codeId) {
      requireCodeOf(db, d.id, codeId)
      return db.prepare(`SELECT ${columns} FROM activity_log WHERE delivery_id = ? AND code_id = ? ORDER BY created_at DESC, rowid DESC`)
        .all(d.id, codeId) as ActivityEntry[]
    }
    return db.prepare(`SELECT ${columns} FROM activity_log WHERE delivery_id = ? ORDER BY created_at DESC, rowid DESC`).all(d.id) as ActivityEntry[]
  })
}
