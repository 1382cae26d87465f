// Clients and deliveries of the signed-in account: the lists the frame
// loads after every sign-in.
import { randomUUID } from 'node:crypto'
import type { Client, Delivery } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import type { Router } from './http.js'

export interface NewClient {
  id?: string
  name: string
  email?: string | null
}

export function insertClient(db: Db, userId: string, c: NewClient): string {
  const id = c.id ?? randomUUID()
  db.prepare('INSERT INTO clients(id, user_id, name, email, created_at) VALUES (?, ?, ?, ?, ?)')
    .run(id, userId, c.name, c.email ?? null, nowIso())
  return id
}

export interface NewDelivery {
  id?: string
  name: string
  slug?: string | null
  session_id?: string | null
  is_published?: boolean
}

export function insertDelivery(db: Db, userId: string, d: NewDelivery): string {
  const id = d.id ?? randomUUID()
  db.prepare('INSERT INTO deliveries(id, user_id, session_id, name, slug, is_published, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
    .run(id, userId, d.session_id ?? null, d.name, d.slug ?? null, d.is_published ? 1 : 0, nowIso())
  return id
}

export function clientRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/clients', (ctx) => {
    const user = requireUser(db, ctx)
    return db
      .prepare('SELECT id, name, email, created_at FROM clients WHERE user_id = ? ORDER BY name COLLATE NOCASE, created_at')
      .all(user.id) as Client[]
  })

  router.add('GET', '/api/deliveries', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db
      .prepare(
        `SELECT d.id, d.name, d.slug, d.session_id, s.name AS session_name, d.is_published, d.created_at
         FROM deliveries d LEFT JOIN sessions s ON s.id = d.session_id AND s.user_id = d.user_id
         WHERE d.user_id = ? ORDER BY d.created_at DESC, d.id`,
      )
      .all(user.id) as (Omit<Delivery, 'is_published'> & { is_published: number })[]
    return rows.map((r): Delivery => ({ ...r, session_name: r.session_name ?? null, is_published: r.is_published === 1 }))
  })
}
