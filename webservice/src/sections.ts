// Sections of a delivery: named, ordered lists of the account's media (of
// any of its sessions).
import { randomUUID } from 'node:crypto'
import type { Section } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { getDelivery, sectionsOf } from './deliveries.js'
import { readCount, readIds, readName } from './fields.js'
import { HttpError, objectBody, type Router } from './http.js'

const NOT_FOUND = 'Section introuvable'
const NAME_REQUIRED = 'Le nom de la section est requis'

/** The account's section (through its delivery); 404 otherwise. */
export function getSectionRow(db: Db, userId: string, id: string): { id: string; delivery_id: string } {
  const row = db.prepare(
    'SELECT x.id, x.delivery_id FROM sections x JOIN deliveries d ON d.id = x.delivery_id WHERE x.id = ? AND d.user_id = ?',
  ).get(id, userId) as { id: string; delivery_id: string } | undefined
  if (!row) throw new HttpError(404, NOT_FOUND)
  return row
}

function sectionRecord(db: Db, row: { id: string; delivery_id: string }): Section {
  return sectionsOf(db, row.delivery_id).find((s) => s.id === row.id)!
}

export function insertSection(db: Db, deliveryId: string, s: { id?: string; name: string; sort_order?: number }): string {
  const id = s.id ?? randomUUID()
  const count = (db.prepare('SELECT COUNT(*) AS n FROM sections WHERE delivery_id = ?').get(deliveryId) as { n: number }).n
  db.prepare('INSERT INTO sections(id, delivery_id, name, sort_order, created_at) VALUES (?, ?, ?, ?, ?)')
    .run(id, deliveryId, s.name, s.sort_order ?? count, nowIso())
  return id
}

/** Appends the media not yet in the section, in the given order; ids must be the account's media. */
export function appendPhotos(db: Db, userId: string, sectionId: string, photoIds: string[]): void {
  if (photoIds.length === 0) return
  const owned = db.prepare('SELECT id FROM photos WHERE user_id = ? AND id IN (SELECT value FROM json_each(?))')
    .all(userId, JSON.stringify(photoIds)) as { id: string }[]
  if (owned.length !== photoIds.length) throw new HttpError(404, 'Photo introuvable')
  const present = new Set((db.prepare('SELECT photo_id FROM section_photos WHERE section_id = ?').all(sectionId) as { photo_id: string }[])
    .map((r) => r.photo_id))
  let next = (db.prepare('SELECT COALESCE(MAX(position), -1) AS n FROM section_photos WHERE section_id = ?').get(sectionId) as { n: number }).n
  const add = db.prepare('INSERT INTO section_photos(section_id, photo_id, position) VALUES (?, ?, ?)')
  for (const id of photoIds) if (!present.has(id)) add.run(sectionId, id, ++next)
}

export function sectionRoutes(router: Router, db: Db): void {
  router.add('POST', '/api/sections', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    if (typeof b.deliveryId !== 'string' || b.deliveryId === '') throw new HttpError(400, 'Livraison requise')
    const d = getDelivery(db, user.id, b.deliveryId)
    const name = readName(b.name, NAME_REQUIRED)
    const sortOrder = b.sortOrder === undefined || b.sortOrder === null ? undefined : readCount(b.sortOrder, 'Ordre invalide')
    const id = insertSection(db, d.id, { name, sort_order: sortOrder })
    ctx.res.statusCode = 201
    return sectionRecord(db, { id, delivery_id: d.id })
  })

  router.add('PUT', '/api/sections/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getSectionRow(db, user.id, ctx.params[0])
    const b = objectBody(ctx)
    if ('name' in b) db.prepare('UPDATE sections SET name = ? WHERE id = ?').run(readName(b.name, NAME_REQUIRED), row.id)
    return sectionRecord(db, row)
  })

  router.add('DELETE', '/api/sections/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getSectionRow(db, user.id, ctx.params[0])
    db.prepare('DELETE FROM sections WHERE id = ?').run(row.id)
    return { ok: true }
  })

  router.add('POST', '/api/sections/:id/photos', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getSectionRow(db, user.id, ctx.params[0])
    const ids = readIds(objectBody(ctx).photoIds, 'Liste de photos invalide')
    db.transaction(() => appendPhotos(db, user.id, row.id, ids))()
    return sectionRecord(db, row)
  })

  router.add('DELETE', '/api/sections/:id/photos/:photoId', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getSectionRow(db, user.id, ctx.params[0])
    const done = db.prepare('DELETE FROM section_photos WHERE section_id = ? AND photo_id = ?').run(row.id, ctx.params[1])
    if (done.changes === 0) throw new HttpError(404, 'Cet élément n’est pas dans la section')
    return sectionRecord(db, row)
  })

  router.add('PUT', '/api/sections/:id/photos/order', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getSectionRow(db, user.id, ctx.params[0])
    const wrong = 'L’ordre doit citer chaque élément de la section une fois'
    const raw = objectBody(ctx).photoIds
    const ids = readIds(raw, wrong)
    const current = (db.prepare('SELECT photo_id FROM section_photos WHERE section_id = ?').all(row.id) as { photo_id: string }[])
      .map((r) => r.photo_id)
    const known = new Set(current)
    if ((raw as unknown[]).length !== ids.length || ids.length !== current.length || ids.some((id) => !known.has(id))) {
      throw new HttpError(400, wrong)
    }
    const move = db.prepare('UPDATE section_photos SET position = ? WHERE section_id = ? AND photo_id = ?')
    db.transaction(() => ids.forEach((id, i) => move.run(i, row.id, id)))()
    return sectionRecord(db, row)
  })
}
