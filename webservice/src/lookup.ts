// Media of any session of the account by id, with their signed addresses:
// the delivery screens show items of several sessions at once.
import type { LookupAnswer, Photo } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import type { Db } from './db.js'
import { readIds } from './fields.js'
import type { Signer } from './files.js'
import { objectBody, type Router } from './http.js'
import { PHOTO_COLUMNS, photoRecord } from './photos.js'

export const LOOKUP_PATH = '/api/photos/lookup'
/** A lookup names every id that needs one, whatever their number. */
export const LOOKUP_BODY_LIMIT = 4 << 20

export function lookupRoutes(router: Router, db: Db, signer: Signer): void {
  router.limitBody(LOOKUP_PATH, LOOKUP_BODY_LIMIT)
  router.add('POST', LOOKUP_PATH, (ctx) => {
    const user = requireUser(db, ctx)
    const ids = readIds(objectBody(ctx).ids, 'Liste d’identifiants invalide')
    // One query for all the ids, whatever their number.
    const rows = db.prepare(
      `SELECT ${PHOTO_COLUMNS} FROM photos WHERE user_id = ? AND id IN (SELECT value FROM json_each(?)) ORDER BY position, created_at, id`,
    ).all(user.id, JSON.stringify(ids)) as Parameters<typeof photoRecord>[0][]
    const photos: Photo[] = rows.map(photoRecord)
    const answer: LookupAnswer = { photos, urls: {} }
    for (const p of photos) {
      const prefix = `${user.id}/${p.id}/v${p.version}`
      answer.urls[p.id] = {
        thumbUrl: signer.sign(`${prefix}/thumb.jpg`),
        previewUrl: signer.sign(`${prefix}/preview.jpg`),
        webUrl: signer.sign(`${prefix}/web.jpg`),
      }
    }
    return answer
  })
}
