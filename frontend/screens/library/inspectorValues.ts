// What the inspector column works out from the media store's records: the
// camera panel's values, the backup box's texts, the local files to probe,
// and the move dialog's wording. Pure functions, so each rule is tested alone.
import { isMediaId } from '../../cloud/mediaRecords'
import { formatDuration, recordedRenditions } from '../../media/useVideoJobs'
import { formatBytes } from '../../shell/format'
import type { Photo } from '../../shell/records'
import { countLabel, type MediaKind } from '../../shell/wording'
import type { BackupState } from './usePhotos'

// ---------------------------------------------------------------- camera panel

/** The texts of the camera panel (every one shown as it stands). */
export interface LcdValues {
  badge: string
  label: string
  time: string
  caps: readonly [string, string, string]
  tv: string
  av: string
  iso: string
  focal: string
  ev: string
  wb: string
  body: string
  lens: string
  dims: string
  size: string
  date: string
}

export const PHOTO_CAPS = Object.freeze(['TV', 'AV', 'ISO'] as const)
export const VIDEO_CAPS = Object.freeze(['DURÉE', 'DÉF', 'RENDUS'] as const)
const DASH = '—'

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')
const orDash = (v: unknown): string => text(v) || DASH

/**
 * The date line and the status line's time of `date_taken`: a leading
 * "YYYY:MM:DD" is written with hyphens and the whole text is the date; the
 * time is the 8 characters after the first space or "T".
 */
export function dateAndTime(dateTaken: string | null | undefined): { date: string; time: string } {
  const raw = text(dateTaken)
  if (!raw) return { date: DASH, time: '' }
  const date = raw.replace(/^(\d{4}):(\d{2}):(\d{2})/, '$1-$2-$3')
  const at = date.search(/[ T]/)
  return { date, time: at < 0 ? '' : date.slice(at + 1, at + 9) }
}

/** A video height as its caption reads it: "4K" from 2160. */
const heightText = (h: number) => (h >= 2160 ? '4K' : String(h))

/** The camera panel's values of one item. */
export function cameraValues(p: Photo): LcdValues {
  const video = p.media_type === 'video'
  const format = text(p.format).toUpperCase()
  const { date, time } = dateAndTime(p.date_taken)
  const body = text(p.camera_model) || text(p.camera_make)
  const width = Number(p.width) || 0
  const height = Number(p.height) || 0
  const bytes = p.file_size_bytes
  const out: LcdValues = {
    badge: format || DASH,
    label: body || (video ? 'VIDÉO' : 'PHOTO'),
    time,
    caps: PHOTO_CAPS,
    tv: orDash(p.shutter_speed),
    av: orDash(p.aperture),
    iso: orDash(p.iso),
    focal: orDash(p.focal_length),
    ev: DASH,
    wb: DASH,
    body: body || DASH,
    lens: orDash(p.lens_model),
    dims: width > 0 && height > 0 ? `${width} × ${height}` : DASH,
    size: bytes !== null && bytes !== undefined && Number.isFinite(Number(bytes))
      ? `${formatBytes(bytes)} · ${format}` : format || DASH,
    date,
  }
  if (!video) return out
  const short = width > 0 && height > 0 ? Math.min(width, height) : 0
  const renditions = recordedRenditions(p)
  return {
    ...out,
    caps: VIDEO_CAPS,
    tv: formatDuration(p.duration_ms),
    av: short === 0 ? DASH : short >= 2160 ? '4K' : `${short}p`,
    iso: renditions.length === 0 ? DASH : renditions.map(heightText).join('·'),
    focal: DASH,
    lens: 'MP4 H.264',
  }
}

// ---------------------------------------------------------------- backup

export const BACKUP_LABELS: Readonly<Record<BackupState, string>> = Object.freeze({
  synced: 'Sauvegardée',
  pending: 'Sauvegarde en cours',
  unsaved: 'Pas encore sauvegardée',
})

/** The worst of several states: unsaved, else pending, else synced; null while any is not known. */
export function worstBackup(states: readonly (BackupState | null)[]): BackupState | null {
  if (states.some((s) => s === null)) return null
  if (states.includes('unsaved')) return 'unsaved'
  if (states.includes('pending')) return 'pending'
  return 'synced'
}

/** The backup box's head: the label, then " · 2 copies" when there are destinations. */
export function backupHead(state: BackupState, copies: number): string {
  const label = BACKUP_LABELS[state]
  return copies > 0 ? `${label} · ${copies} copie${copies > 1 ? 's' : ''}` : label
}

/** The sum of the items' sizes, a missing one counting 0. */
export const totalSize = (items: readonly Pick<Photo, 'file_size_bytes'>[]): number =>
  items.reduce((sum, p) => sum + (Number(p.file_size_bytes) || 0), 0)

// ---------------------------------------------------------------- local files

/** The line's name for this computer (the desktop window only). */
export const THIS_COMPUTER = 'Cet ordinateur'

export interface LocalPresence {
  thumb: boolean
  web: boolean
  original: boolean
}

export const NOT_LOCAL: Readonly<LocalPresence> = Object.freeze({ thumb: false, web: false, original: false })

/**
 * The three files probed for an item in the library root. The id and the
 * format come from the service, so only an id of media-id form and a format
 * of letters and digits make a path; anything else probes nothing.
 */
export function presencePaths(root: string, p: Pick<Photo, 'id' | 'format'>): Record<keyof LocalPresence, string> | null {
  const base = root.replace(/\/+$/, '')
  const format = typeof p.format === 'string' ? p.format.toLowerCase() : ''
  if (!base || !isMediaId(p.id) || !/^[a-z0-9]+$/.test(format)) return null
  const dir = `${base}/${p.id}`
  return { thumb: `${dir}/thumb.jpg`, web: `${dir}/web.jpg`, original: `${dir}/original.${format}` }
}

export function presenceText(f: LocalPresence): string {
  if (f.original) return 'original en local'
  if (f.thumb || f.web) return 'aperçu en cache'
  return 'pas en local'
}

// ---------------------------------------------------------------- moving

export const MOVE_NOTE_MS = 4000
export const NO_OTHER_SESSION = "Il n'y a pas d'autre séance. Créez-en une d'abord."

export const moveNote = (name: string) => `Déplacé vers « ${name} ».`

/** The move dialog's lead text: the count label (shown bold) and the rest. */
export function moveLead(count: number, kind: MediaKind): { count: string; rest: string } {
  const many = count > 1
  return {
    count: countLabel(count, kind),
    rest: ` ${many ? 'quitteront' : 'quittera'} cette séance. Aucun fichier n'est déplacé ni renvoyé, et les livraisons qui ${many ? 'les' : 'le'} contiennent ne changent pas.`,
  }
}
