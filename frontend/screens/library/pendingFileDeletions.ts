// The items whose records are gone from the web service (an emptied trash)
// while their files could not all be deleted, kept on this computer per
// account: nothing else points at those files any more, so the next emptying
// deletes them first. Written before the file deletion is asked, so a window
// closed meanwhile loses nothing.
import { isMediaId } from '../../cloud/mediaRecords'
import type { MediaType } from '../../shell/records'

export const PENDING_FILE_DELETIONS_KEY = 'vantel2-pending-file-deletions'

export interface PendingFile {
  id: string
  media_type: MediaType
}

export interface PendingFileDeletions {
  /** The account's items waiting, in the order they were added. */
  list(account: string): PendingFile[]
  add(account: string, files: readonly PendingFile[]): void
  remove(account: string, ids: readonly string[]): void
}

type Held = Record<string, PendingFile[]>

function read(raw: string | null): Held {
  let parsed: unknown
  try {
    parsed = raw ? JSON.parse(raw) : {}
  } catch {
    return {}
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
  const out: Held = {}
  for (const [account, files] of Object.entries(parsed as Record<string, unknown>)) {
    if (!Array.isArray(files)) continue
    const seen = new Set<string>()
    out[account] = files.flatMap((f) => {
      const id = (f as { id?: unknown } | null)?.id
      if (typeof id !== 'string' || !isMediaId(id) || seen.has(id)) return []
      seen.add(id)
      return [{ id, media_type: (f as { media_type?: unknown }).media_type === 'video' ? 'video' : 'photo' } as PendingFile]
    })
  }
  return out
}

export function createPendingFileDeletions(storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>): PendingFileDeletions {
  function write(held: Held): void {
    for (const account of Object.keys(held)) if (held[account].length === 0) delete held[account]
    if (Object.keys(held).length === 0) storage.removeItem(PENDING_FILE_DELETIONS_KEY)
    else storage.setItem(PENDING_FILE_DELETIONS_KEY, JSON.stringify(held))
  }
  const load = () => read(storage.getItem(PENDING_FILE_DELETIONS_KEY))

  return {
    list: (account) => (account ? (load()[account] ?? []) : []),
    add(account, files) {
      if (!account) return
      const held = load()
      const mine = held[account] ?? []
      const known = new Set(mine.map((f) => f.id))
      const fresh = files.filter((f) => isMediaId(f.id) && !known.has(f.id) && (known.add(f.id), true))
      held[account] = [...mine, ...fresh]
      write(held)
    },
    remove(account, ids) {
      const held = load()
      if (!held[account]) return
      const gone = new Set(ids)
      held[account] = held[account].filter((f) => !gone.has(f.id))
      write(held)
    },
  }
}

/** The page's own list, on the window's local storage (none where there is no window). */
export function pagePendingFileDeletions(): PendingFileDeletions {
  const storage = typeof window !== 'undefined' ? window.localStorage : null
  if (storage) return createPendingFileDeletions(storage)
  return { list: () => [], add: () => {}, remove: () => {} }
}
