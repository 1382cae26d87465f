// The site editor's rules that are not drawing: the public address, the
// publication button, the destination list of block buttons, the cards of
// the deliveries block and the custom-domain note.
import { host } from '../../shell/host'
import type { GalleryBlock, PhotoRef, SitePage } from '../../shell/records'

/** The web-service base URL; the page's own origin when none is set. */
export function serviceBase(): string {
  const base = host().apiBase
  if (base) return base
  return typeof location === 'undefined' ? '' : location.origin
}

/** The site's public address: the base URL, a slash and the account's slug (the slash alone without one). */
export const siteAddress = (base: string, slug: string): string => `${base}/${slug}`

const WEB_SCHEME = /^https?:\/\//

/** True when the text starts with "http://" or "https://". */
export const isExternal = (target: unknown): boolean => typeof target === 'string' && WEB_SCHEME.test(target)

/** The address as the panel writes it: without its web scheme prefix. */
export const withoutScheme = (address: string): string => address.replace(WEB_SCHEME, '')

/** The host name of the base URL, for the CNAME note. */
export function hostNameOf(base: string): string {
  try {
    return new URL(base).hostname
  } catch {
    return base
  }
}

const NBSP2 = '\u00a0\u00a0'

/** "CNAME  www  →  host", two no-break spaces between neighbouring parts. */
export const cnameLine = (base: string): string => ['CNAME', 'www', '→', hostNameOf(base)].join(NBSP2)

// ---- the publication button -------------------------------------------------

export interface PublishButton {
  label: string
  /** `online` during the moments after a success; otherwise the state of the site. */
  kind: 'online' | 'publish' | 'changes' | 'published'
  /** The danger dot on the button's corner. */
  dot: boolean
}

export function publishButton(s: { isPublished: boolean; isDirty: boolean; justPublished: boolean }): PublishButton {
  if (s.justPublished) return { label: 'En ligne', kind: 'online', dot: false }
  if (!s.isPublished) return { label: 'Publier le site', kind: 'publish', dot: true }
  if (s.isDirty) return { label: 'Publier les modifications', kind: 'changes', dot: true }
  return { label: 'Publié', kind: 'published', dot: false }
}

// ---- the button destination of hero and split blocks -----------------------

export const EXTERNAL_CHOICE = '__url__'

export interface Choice {
  value: string
  label: string
}

/** "— Choisir —", one entry per page in order, then "Adresse externe…". */
export function destinationChoices(pages: readonly SitePage[]): Choice[] {
  return [
    { value: '', label: '— Choisir —' },
    ...pages.map((p) => ({ value: p.id, label: `Page « ${p.title} »` })),
    { value: EXTERNAL_CHOICE, label: 'Adresse externe…' },
  ]
}

/** The list's value for a stored target: the external entry for an address, else the target itself. */
export const destinationValue = (target: unknown): string =>
  isExternal(target) ? EXTERNAL_CHOICE : typeof target === 'string' ? target : ''

/** The target stored when an entry is chosen. */
export const targetOfChoice = (value: string): string => (value === EXTERNAL_CHOICE ? 'https://' : value)

// ---- photos of blocks --------------------------------------------------------

interface PhotoRequests {
  requestPhotos(multi: boolean): Promise<PhotoRef[] | null>
  touch(): void
}

/** Asks for several photos and appends the answer to the gallery in its order (a photo already there comes again). */
export async function addGalleryPhotos(site: PhotoRequests, gallery: GalleryBlock): Promise<void> {
  const refs = await site.requestPhotos(true)
  if (!refs || refs.length === 0) return
  if (!Array.isArray(gallery.photos)) gallery.photos = []
  gallery.photos.push(...refs.map((r) => ({ photoId: r.photoId, sessionId: r.sessionId })))
  site.touch()
}

// ---- the deliveries block ---------------------------------------------------

/** What the card of a delivery reads of a `Delivery`, each field read defensively (a missing mode is not public, a missing count 0). */
export interface DeliveryCardSource {
  id?: unknown
  name?: unknown
  session_id?: unknown
  is_published?: unknown
  access_mode?: unknown
  photo_count?: unknown
  video_count?: unknown
}

export interface DeliveryCard {
  id: string
  name: string
  /** The cover address, or null for the lock. */
  cover: string | null
  photoCount: number
  videoCount: number
}

export const MAX_DELIVERY_CARDS = 12

const count = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) && n > 0 ? n : 0
}

/**
 * The first twelve published deliveries in the list's order. A public one
 * shows the first cover of its session; a protected one, or a public one
 * whose session has no cover, shows the lock (a missing mode is not public).
 */
export function deliveryCards(list: readonly DeliveryCardSource[], coversFor: (sessionId: string) => readonly string[]): DeliveryCard[] {
  const out: DeliveryCard[] = []
  for (const d of list) {
    if (out.length >= MAX_DELIVERY_CARDS) break
    if (!d || d.is_published !== true) continue
    const covers = d.access_mode === 'public' && typeof d.session_id === 'string' ? coversFor(d.session_id) : []
    out.push({
      id: String(d.id),
      name: typeof d.name === 'string' ? d.name : '',
      cover: covers.length > 0 ? covers[0] : null,
      photoCount: count(d.photo_count),
      videoCount: count(d.video_count),
    })
  }
  return out
}

// ---- the photo picker -------------------------------------------------------

/** " photo sélectionnée", each word with "s" above 1 (the number goes before it, in bold). */
export const chosenSuffix = (n: number): string => (n > 1 ? ' photos sélectionnées' : ' photo sélectionnée')

// ---- the inbox --------------------------------------------------------------

/** The reply link: `mailto:`, the address percent-encoded, the fixed subject "Re : votre message". */
export const replyHref = (address: string): string => `mailto:${encodeURIComponent(address)}?subject=Re%20%3A%20votre%20message`
