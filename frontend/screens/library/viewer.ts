// What the loupe and the full-screen viewer share: the image candidates of an
// item, its position text, the filmstrip's centring and dots, the keys of
// both views and the viewer's swipe.
import type { Photo } from '../../shell/records'
import { isTypingTarget } from '../../shell/typing'
import { isSpace, type KeyPress } from './libraryScreen'
import type { PhotoSources } from './usePhotos'

/** The large image's addresses in the order they are tried, the empty ones left out. */
export function imageCandidates(s: PhotoSources): string[] {
  return [s.preview, s.previewAlt, s.web, s.thumb, s.webAlt, s.thumbAlt].filter((u) => typeof u === 'string' && u !== '')
}

/** "3 / 12": the item's one-based position in the list; empty when it is not in it. */
export function positionText(list: readonly Photo[], id: string | null): string {
  const i = id === null ? -1 : list.findIndex((p) => p.id === id)
  return i < 0 ? '' : `${i + 1} / ${list.length}`
}

/** "6000 × 4000" when both are known, else empty. */
export function sizeText(p: Pick<Photo, 'width' | 'height'>): string {
  return p.width && p.height ? `${p.width} × ${p.height}` : ''
}

/** The strip's scroll position that centres a thumbnail at `left` of width `thumb` in a strip of width `strip`. */
export const centredScroll = (left: number, strip: number, thumb: number) => Math.max(0, left - (strip - thumb) / 2)

export type StripDot = 'synced' | 'pending' | 'unsynced'

/** The filmstrip dot of a record: its `sync_state`, and "pending" for a record without one (or an unknown one). */
export function stripDotOf(p: Pick<Photo, 'sync_state'>): StripDot {
  return p.sync_state === 'synced' || p.sync_state === 'unsynced' ? p.sync_state : 'pending'
}

export interface ViewKeyFacts {
  viewerOpen: boolean
  dialogOpen: boolean
}

export type LoupeKeyAction = { step: 1 | -1 } | { open: true }

/** The loupe's keys: arrows step, Enter opens the viewer on the loupe item. */
export function loupeKeyAction(ev: KeyPress, f: ViewKeyFacts & { hasLoupeItem: boolean }): LoupeKeyAction | null {
  if (f.viewerOpen || f.dialogOpen || isTypingTarget(ev.target)) return null
  if (ev.key === 'ArrowRight') return { step: 1 }
  if (ev.key === 'ArrowLeft') return { step: -1 }
  if (ev.key === 'Enter' && f.hasLoupeItem) return { open: true }
  return null
}

export type FocusKeyAction = { close: true } | { step: 1 | -1 }

/**
 * The viewer's keys. Escape, and Space on a photo, close it and go no
 * further; Space on a video is left to the player; the arrows step and go on.
 */
export function focusKeyAction(ev: KeyPress, f: { dialogOpen: boolean; video: boolean }): FocusKeyAction | null {
  if (f.dialogOpen || isTypingTarget(ev.target)) return null
  if (ev.key === 'Escape' || (isSpace(ev.key) && !f.video)) return { close: true }
  if (ev.key === 'ArrowRight') return { step: 1 }
  if (ev.key === 'ArrowLeft') return { step: -1 }
  return null
}

/** A horizontal swipe from x0 to x1: longer than 50 px to the left steps on, to the right steps back. */
export function swipeStep(x0: number | null, x1: number): 1 | -1 | 0 {
  if (x0 === null) return 0
  const dx = x1 - x0
  if (Math.abs(dx) <= 50) return 0
  return dx < 0 ? 1 : -1
}
