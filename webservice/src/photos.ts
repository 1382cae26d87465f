// The account's media records: all of them (backup analysis), one session's
// (storage actions, the session view) with their signed addresses, and the
// changes the library makes (trash, title, renditions, move, emptying a trash).
import type { Photo, PhotoUrls, PhotoUrlsAnswer, TrashEmptied } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import type { Db } from './db.js'
import type { Signer } from './files.js'
import { HttpError, objectBody, type Router } from './http.js'
import { updateOwnRow } from './rows.js'
import { getSession } from './sessions.js'

export const PHOTO_COLUMNS = `id, session_id, original_filename, title, format, version, width, height, file_size_bytes,
  media_type, duration_ms, video_renditions, date_taken, camera_make, camera_model, lens_model, shutter_speed,
  aperture, iso, focal_length, gps_lat, gps_lon, is_trashed, sync_state`

type PhotoRow = Omit<Photo, 'is_trashed' | 'sync_state'> & { is_trashed: number; sync_state: string | null }

const NOT_FOUND = 'Photo introuvable'
export const TITLE_MAX = 255

/** The record as the service answers it; `sync_state` only when set. */
export function photoRecord(r: PhotoRow): Photo {
  const { sync_state, ...rest } = r
  const out: Photo = { ...rest, version: Number(r.version), file_size_bytes: Number(r.file_size_bytes), is_trashed: r.is_trashed === 1 }
  if (sync_state !== null && sync_state !== undefined) out.sync_state = sync_state
  return out
}

/** The positive heights of a stored rendition list ("720,1080", or "[720,1080]" from older records). */
export function renditionHeights(text: string | null): number[] {
  if (!text) return []
  const out = new Set<number>()
  for (const m of text.matchAll(/\d+/g)) {
    const n = Number(m[0])
    if (n > 0) out.add(n)
  }
  return [...out].sort((a, b) => a - b)
}

function ownPhoto(db: Db, userId: string, id: string): PhotoRow {
  const row = db.prepare(`SELECT ${PHOTO_COLUMNS} FROM photos WHERE id = ? AND user_id = ?`).get(id, userId) as PhotoRow | undefined
  if (!row) throw new HttpError(404, NOT_FOUND)
  return row
}

type Column = 'is_trashed' | 'title' | 'video_renditions' | 'sync_state'

/** Reads a PUT body (camelCase) into columns; a key of the wrong type answers 400. */
function readPatch(body: Record<string, unknown>): Partial<Record<Column, unknown>> {
  const out: Partial<Record<Column, unknown>> = {}
  if ('isTrashed' in body) {
    if (typeof body.isTrashed !== 'boolean') throw new HttpError(400, 'Valeur de corbeille invalide')
    out.is_trashed = body.isTrashed ? 1 : 0
  }
  if ('title' in body) {
    const t = body.title
    if (t !== null && typeof t !== 'string') throw new HttpError(400, 'Titre invalide')
    const title = t === null ? null : t.trim()
    // Counted in UTF-16 units, as the interface's field counts them.
    if (title !== null && title.length > TITLE_MAX) throw new HttpError(400, 'Titre trop long')
    out.title = title === '' ? null : title
  }
  if ('videoRenditions' in body) {
    const v = body.videoRenditions
    if (!Array.isArray(v) || !v.every((h) => Number.isInteger(h) && h > 0)) throw new HttpError(400, 'Rendus vidéo invalides')
    out.video_renditions = [...new Set(v as number[])].sort((a, b) => a - b).join(',')
  }
  // Written by the demo seed only; the interface never sends it.
  if ('syncState' in body) {
    const s = body.syncState
    if (s !== null && (typeof s !== 'string' || s.length > 32)) throw new HttpError(400, 'État de sauvegarde invalide')
    out.sync_state = s
  }
  if (Object.keys(out).length === 0) throw new HttpError(400, 'Aucune modification')
  return out
}

const FILES = [['thumbUrl', 'thumb.jpg'], ['previewUrl', 'preview.jpg'], ['webUrl', 'web.jpg']] as const

export function photoRoutes(router: Router, db: Db, signer: Signer): void {
  // Live items of every session of the account, grouped by session in
  // session creation order, each session's items in their display order.
  router.add('GET', '/api/photos/all', (ctx) => {
    const user = requireUser(db, ctx)
    const rows = db
      .prepare(
        `SELECT ${PHOTO_COLUMNS.split(',').map((c) => `p.${c.trim()}`).join(', ')}
         FROM photos p JOIN sessions s ON s.id = p.session_id
         WHERE p.user_id = ? AND s.user_id = ? AND p.is_trashed = 0
         ORDER BY s.created_at, s.id, p.position, p.created_at, p.id`,
      )
      .all(user.id, user.id) as PhotoRow[]
    return rows.map(photoRecord)
  })

  const sessionItems = (userId: string, sessionId: string, trashed: boolean) =>
    db.prepare(
      `SELECT ${PHOTO_COLUMNS} FROM photos WHERE session_id = ? AND user_id = ? AND is_trashed = ?
       ORDER BY position, created_at, id`,
    ).all(sessionId, userId, trashed ? 1 : 0) as PhotoRow[]

  // One session's live items, or its trashed ones with `trashed=true`.
  router.add('GET', '/api/photos/session/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const session = getSession(db, user.id, ctx.params[0])
    return sessionItems(user.id, session.id, ctx.query.get('trashed') === 'true').map(photoRecord)
  })

  // Signed addresses of the session's stored files (the managed storage's
  // object keys), one entry per item, a stream per recorded rendition.
  router.add('GET', '/api/photos/session/:id/urls', (ctx) => {
    const user = requireUser(db, ctx)
    const session = getSession(db, user.id, ctx.params[0])
    const answer: PhotoUrlsAnswer = { urls: {} }
    for (const r of sessionItems(user.id, session.id, ctx.query.get('trashed') === 'true')) {
      const key = (file: string) => `${user.id}/${r.id}/v${Number(r.version) || 1}/${file}`
      const urls: PhotoUrls = {}
      for (const [field, file] of FILES) urls[field] = signer.sign(key(file))
      if (r.media_type === 'video') {
        const heights = renditionHeights(r.video_renditions)
        if (heights.length > 0) urls.videoUrls = Object.fromEntries(heights.map((h) => [String(h), signer.sign(key(`video_${h}.mp4`))]))
      }
      answer.urls[r.id] = urls
    }
    return answer
  })

  router.add('PUT', '/api/photos/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const row = ownPhoto(db, user.id, ctx.params[0])
    updateOwnRow(db, 'photos', readPatch(objectBody(ctx)), row.id, user.id)
    return photoRecord(ownPhoto(db, user.id, row.id))
  })

  // Moves the account's items among `photoIds` to the end of the target
  // session, in the order given; items of other accounts, unknown ids and
  // items already there are left out of `moved`.
  router.add('POST', '/api/photos/move', (ctx) => {
    const user = requireUser(db, ctx)
    const b = objectBody(ctx)
    if (!Array.isArray(b.photoIds) || !b.photoIds.every((id) => typeof id === 'string')) throw new HttpError(400, 'Liste de photos invalide')
    if (typeof b.sessionId !== 'string') throw new HttpError(400, 'Séance cible invalide')
    const target = getSession(db, user.id, b.sessionId)
    const ids = [...new Set(b.photoIds as string[])]
    let moved = 0
    db.transaction(() => {
      let next = (db.prepare('SELECT COALESCE(MAX(position) + 1, 0) AS p FROM photos WHERE session_id = ?').get(target.id) as { p: number }).p
      const move = db.prepare('UPDATE photos SET session_id = ?, position = ? WHERE id = ? AND user_id = ? AND session_id <> ?')
      for (const id of ids) {
        if (move.run(target.id, next, id, user.id, target.id).changes > 0) {
          moved++
          next++
        }
      }
    })()
    return { moved }
  })

  // Removes the session's trashed records for good (the files are the
  // application's to delete); a delete-protected session refuses.
  router.add('DELETE', '/api/photos/session/:id/trash', (ctx) => {
    const user = requireUser(db, ctx)
    const session = getSession(db, user.id, ctx.params[0])
    if (session.delete_protected) throw new HttpError(409, 'Cette séance est protégée contre la suppression')
    const answer: TrashEmptied = { removed: 0, ids: [] }
    db.transaction(() => {
      answer.ids = sessionItems(user.id, session.id, true).map((r) => r.id)
      const del = db.prepare('DELETE FROM photos WHERE id = ? AND user_id = ? AND is_trashed = 1')
      for (const id of answer.ids) del.run(id, user.id)
      answer.removed = answer.ids.length
    })()
    return answer
  })
}
