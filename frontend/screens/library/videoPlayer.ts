// The video player's choices, apart from its component: which address plays,
// the poster, the remote address handed to the frame tool and what the file
// dialog's answer means.
import type { PhotoSources } from './usePhotos'

export const UNPLAYABLE = 'Lecture impossible : aucune version de la vidéo n’est disponible'
export const PREPARING = 'Vidéo en préparation — lisible dès la fin de l’encodage'
export const FRAME_DONE = 'Vignette remplacée par cette image'
export const IMAGE_DONE = 'Vignette remplacée par l’image choisie'

export interface StreamState {
  alternate: boolean
  gaveUp: boolean
}

/** The address the element plays: none once given up, the alternate once switched, else the main one. */
export function playingAddress(s: Pick<PhotoSources, 'video' | 'videoAlt'>, st: StreamState): string {
  if (st.gaveUp) return ''
  return (st.alternate ? s.videoAlt : s.video) ?? ''
}

/** After the element's `error`: switch once to a non-empty alternate, else give up. */
export function afterError(s: Pick<PhotoSources, 'videoAlt'>, st: StreamState): StreamState {
  if (!st.alternate && (s.videoAlt ?? '') !== '') return { alternate: true, gaveUp: false }
  return { alternate: st.alternate, gaveUp: true }
}

export const posterOf = (s: Pick<PhotoSources, 'preview' | 'web' | 'thumb'>): string => s.preview || s.web || s.thumb || ''

/**
 * The video's web address for the frame tool: the first signed (https:)
 * one of the alternate and the main address. The element's own source is
 * never used: the host rewrites a local file to its loopback server.
 */
export function remoteAddress(s: Pick<PhotoSources, 'video' | 'videoAlt'>): string | null {
  for (const u of [s.videoAlt, s.video]) if (typeof u === 'string' && /^https:\/\//i.test(u)) return u
  return null
}

/**
 * The frame's time in ms: the element's position kept inside the clip (at
 * the very end the position equals the length, past the last frame), 0
 * without an element.
 */
export function frameTime(el: { currentTime: number; duration?: number } | null | undefined): number {
  if (!el || !Number.isFinite(el.currentTime) || el.currentTime <= 0) return 0
  const end = typeof el.duration === 'number' && Number.isFinite(el.duration) && el.duration > 0 ? el.duration : Infinity
  return Math.min(el.currentTime, end) * 1000
}

/**
 * The chosen image of the file dialog's answer. The host answers a list for
 * every pick: one path is the choice; nothing, an empty list or several
 * paths stop.
 */
export function pickedImage(answer: unknown): string | null {
  if (typeof answer === 'string') return answer !== '' ? answer : null
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string' && answer[0] !== '') return answer[0]
  return null
}
