// Clients of the signed-in account.
import { randomUUID } from 'node:crypto'
import type { Client } from '../../frontend/shell/records.js'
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

export function clientRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/clients', (ctx) => {
    const user = requireUser(db, ctx)
    return db
      .prepare('SELECT id, name, email, created_at FROM clients WHERE user_id = ? ORDER BY name COLLATE NOCASE, created_at')
      .all(user.id) as Client[]
  })
}
