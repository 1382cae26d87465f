// The account's media records as the cloud commands take them.
import { seg, type Api } from '../shell/api'

export interface MediaRecord {
  id: string
  session_id?: string | null
  format?: string | null
  version?: unknown
  file_size_bytes?: unknown
  media_type?: string | null
  video_renditions?: unknown
  [key: string]: unknown
}

export interface ImageInfo {
  id: string
  format: string
  version: number
  mediaType: string
  videoRenditions: string | null
}

export interface BackupImage extends ImageInfo {
  originalBytes: number
}

export interface SessionImages {
  id: string
  images: BackupImage[]
}

const finite = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? n : null
}

/** 1 when absent, 0 or not a number. */
export const versionOf = (v: unknown): number => {
  const n = finite(v)
  return n === null || n <= 0 ? 1 : Math.floor(n)
}

function renditions(v: unknown): string | null {
  if (v === undefined || v === null) return null
  return typeof v === 'string' ? v : JSON.stringify(v)
}

export function toImageInfo(r: MediaRecord): ImageInfo {
  return {
    id: String(r.id),
    format: typeof r.format === 'string' ? r.format : String(r.format ?? ''),
    version: versionOf(r.version),
    mediaType: typeof r.media_type === 'string' && r.media_type !== '' ? r.media_type : 'photo',
    videoRenditions: renditions(r.video_renditions),
  }
}

export function toBackupImage(r: MediaRecord): BackupImage {
  const bytes = finite(r.file_size_bytes)
  return { ...toImageInfo(r), originalBytes: bytes === null || bytes < 0 ? 0 : Math.floor(bytes) }
}

function listOf(body: unknown): MediaRecord[] | null {
  const rows = Array.isArray(body) ? body : (body as { photos?: unknown } | null)?.photos
  if (!Array.isArray(rows)) return null
  return rows.filter((r) => r && typeof r === 'object' && (r as MediaRecord).id != null) as MediaRecord[]
}

async function readList(client: Api, path: string, fallback: string): Promise<MediaRecord[]> {
  const res = await client.apiFetch(path)
  if (!res.ok) throw new Error(fallback)
  let body: unknown
  try {
    body = await res.json()
  } catch {
    throw new Error(fallback)
  }
  const rows = listOf(body)
  if (!rows) throw new Error(fallback)
  return rows
}

export const SESSION_ITEMS_MISSING = 'Contenu de la séance introuvable'
export const ALL_ITEMS_MISSING = 'Chargement des séances impossible'

/** GET /api/photos/session/{id}. */
export const fetchSessionItems = (client: Api, sessionId: string) =>
  readList(client, `/api/photos/session/${seg(sessionId)}`, SESSION_ITEMS_MISSING)

/** GET /api/photos/session/{id}?trashed=true: the items in the session's trash. */
export const fetchSessionTrash = (client: Api, sessionId: string) =>
  readList(client, `/api/photos/session/${seg(sessionId)}?trashed=true`, SESSION_ITEMS_MISSING)

/** GET /api/photos/all. */
export const fetchAllItems = (client: Api) => readList(client, '/api/photos/all', ALL_ITEMS_MISSING)

/** Records grouped by session, sessions in first-seen order; records without a session are left out. */
export function groupBySession(rows: readonly MediaRecord[]): SessionImages[] {
  const out: SessionImages[] = []
  const byId = new Map<string, SessionImages>()
  for (const r of rows) {
    if (r.session_id === undefined || r.session_id === null || r.session_id === '') continue
    const sid = String(r.session_id)
    let s = byId.get(sid)
    if (!s) {
      s = { id: sid, images: [] }
      byId.set(sid, s)
      out.push(s)
    }
    s.images.push(toBackupImage(r))
  }
  return out
}

/**
 * A media id as the back end checks it: 36 characters, hyphens at 8, 13, 18
 * and 23, hexadecimal digits of either case elsewhere. Commands that join
 * ids into paths refuse the whole call for one id that is not.
 */
export const isMediaId = (id: string): boolean =>
  /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/.test(id)
