// The one way a route changes some columns of one of the account's rows.
import type { Db } from './db.js'

/**
 * Sets `fields` (column → value) on the row `id` of `table` that `userId`
 * owns; nothing without fields. The table and the column names come from
 * the caller's fixed lists, never from a request; the values are bound.
 */
export function updateOwnRow(db: Db, table: string, fields: Record<string, unknown>, id: string, userId: string): void {
  const cols = Object.keys(fields)
  if (cols.length === 0) return
  db.prepare(`UPDATE ${table} SET ${cols.map((c) => `${c} = ?`).join(', ')} WHERE id = ? AND user_id = ?`)
    .run(...cols.map((c) => fields[c]), id, userId)
}
