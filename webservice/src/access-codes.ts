// Access codes of a delivery: the text a visitor types (8 characters drawn
// with crypto.randomInt from A–Z and 2–9 without I, O, 0 and 1, unique across
// the service), a label, free downloads and the sections it may see.
import { randomInt, randomUUID } from 'node:crypto'
import type { AccessCode } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import { nowIso, type Db } from './db.js'
import { BAD_FREE_DOWNLOADS, getDelivery } from './deliveries.js'
import { readCount, readIds, readOptionalText } from './fields.js'
import { HttpError, objectBody, type Router } from './http.js'

export const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789'
export const CODE_LENGTH = 8
const NOT_FOUND = 'Code introuvable'

export function newCodeText(): string {
  let out = ''
  for (let i = 0; i < CODE_LENGTH; i++) out += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)]
  return out
}

interface CodeRow {
  id: string
  delivery_id: string
  code: string
  label: string | null
  free_downloads: number
  section_ids: string
  created_at: string
}

const codeRecord = (r: CodeRow): AccessCode & { delivery_id: string; created_at: string } => ({
  id: r.id, code: r.code, label: r.label, free_downloads: r.free_downloads, section_ids: JSON.parse(r.section_ids) as string[],
  delivery_id: r.delivery_id, created_at: r.created_at,
})

function getCodeRow(db: Db, userId: string, id: string): CodeRow {
  const row = db.prepare('SELECT c.* FROM access_codes c JOIN deliveries d ON d.id = c.delivery_id WHERE c.id = ? AND d.user_id = ?')
    .get(id, userId) as CodeRow | undefined
  if (!row) throw new HttpError(404, NOT_FOUND)
  return row
}

/** A code of this delivery, for a filter; 404 otherwise. */
export function requireCodeOf(db: Db, deliveryId: string, codeId: string): void {
  if (!db.prepare('SELECT 1 FROM access_codes WHERE id = ? AND delivery_id = ?').get(codeId, deliveryId)) throw new HttpError(404, NOT_FOUND)
}

/**
 * The sections a code may see: sections of its delivery. An edited code may
 * keep ids it already had (of sections deleted since), so that a restricted
 * code never widens to the whole delivery by losing them.
 */
function readSectionIds(db: Db, deliveryId: string, v: unknown, kept: readonly string[] = []): string[] {
  if (v === undefined || v === null) return []
  const ids = readIds(v, 'Sections invalides')
  const valid = new Set([...(db.prepare('SELECT id FROM sections WHERE delivery_id = ?').all(deliveryId) as { id: string }[]).map((r) => r.id), ...kept])
  if (ids.some((id) => !valid.has(id))) throw new HttpError(400, 'Section inconnue pour cette livraison')
  return ids
}

export interface NewCode {
  id?: string
  code?: string
  label?: string | null
  free_downloads?: number
  section_ids?: string[]
}

export function insertCode(db: Db, deliveryId: string, c: NewCode): { id: string; code: string } {
  const id = c.id ?? randomUUID()
  const taken = db.prepare('SELECT 1 FROM access_codes WHERE code = ?')
  let code = c.code ?? newCodeText()
  while (c.code === undefined && taken.get(code)) code = newCodeText()
  db.prepare('INSERT INTO access_codes(id, delivery_id, code, label, free_downloads, section_ids, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)')
    .run(id, deliveryId, code, c.label ?? null, c.free_downloads ?? 0, JSON.stringify(c.section_ids ?? []), nowIso())
  return { id, code }
}

export function accessCodeRoutes(router: Router, db: Db): void {
  router.add('GET', '/api/access-codes/delivery/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const d = getDelivery(db, user.id, ctx.params[0])
    return (db.prepare('SELECT * FROM access_codes WHERE delivery_id = ? ORDER BY created_at, rowid').all(d.id) as CodeRow[]).map(codeRecord)
  })

  router.add('POST', '/api/access-codes', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    if (typeof b.deliveryId !== 'string' || b.deliveryId === '') throw new HttpError(400, 'Livraison requise')
    const d = getDelivery(db, user.id, b.deliveryId)
    const made = insertCode(db, d.id, {
      label: readOptionalText(b.label, 'Libellé invalide'),
      free_downloads: b.freeDownloads === undefined ? 0 : readCount(b.freeDownloads, BAD_FREE_DOWNLOADS),
      section_ids: readSectionIds(db, d.id, b.sectionIds),
    })
    ctx.res.statusCode = 201
    return codeRecord(getCodeRow(db, user.id, made.id))
  })

  router.add('PUT', '/api/access-codes/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getCodeRow(db, user.id, ctx.params[0])
    const b = objectBody(ctx)
    const sets: string[] = []
    const values: unknown[] = []
    const set = (column: string, value: unknown) => (sets.push(`${column} = ?`), values.push(value))
    if ('label' in b) set('label', readOptionalText(b.label, 'Libellé invalide'))
    if ('freeDownloads' in b) set('free_downloads', readCount(b.freeDownloads, BAD_FREE_DOWNLOADS))
    if ('sectionIds' in b) set('section_ids', JSON.stringify(readSectionIds(db, row.delivery_id, b.sectionIds, JSON.parse(row.section_ids))))
    // Column names come from the fixed list above, values are bound.
    if (sets.length > 0) db.prepare(`UPDATE access_codes SET ${sets.join(', ')} WHERE id = ?`).run(...values, row.id)
    return codeRecord(getCodeRow(db, user.id, row.id))
  })

  router.add('DELETE', '/api/access-codes/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = getCodeRow(db, user.id, ctx.params[0])
    db.prepare('DELETE FROM access_codes WHERE id = ?').run(row.id)
    return { ok: true }
  })
}
