// The account's media records: all of them (backup analysis) and one
// session's (storage actions, the session view).
import type { Photo } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import type { Db } from './db.js'
import type { Router } from './http.js'
import { getSession } from './sessions.js'

export const PHOTO_COLUMNS = `id, session_id, original_filename, title, format, version, width, height, file_size_bytes,
  media_type, duration_ms, video_renditions, date_taken, camera_make, camera_model, lens_model, shutter_speed,
  aperture, iso, focal_length, gps_lat, gps_lon, is_trashed`

type PhotoRow = Omit<Photo, 'is_trashed'> & { is_trashed: number }

export function photoRecord(r: PhotoRow): Photo {
  return { ...r, version: Number(r.version), file_size_bytes: Number(r.file_size_bytes), is_trashed: r.is_trashed === 1 }
}

export function photoRoutes(router: Router, db: Db): void {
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

  // One session's live items, or its trashed ones with `trashed=true`.
  router.add('GET', '/api/photos/session/:id', (ctx) => {
    const user = requireUser(db, ctx)
    const session = getSession(db, user.id, ctx.params[0])
    const trashed = ctx.query.get('trashed') === 'true' ? 1 : 0
    const rows = db
      .prepare(
        `SELECT ${PHOTO_COLUMNS} FROM photos WHERE session_id = ? AND user_id = ? AND is_trashed = ?
         ORDER BY position, created_at, id`,
      )
      .all(session.id, user.id, trashed) as PhotoRow[]
    return rows.map(photoRecord)
  })
}
