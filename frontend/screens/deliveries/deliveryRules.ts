// The delivery page's rules that need no screen: the order a drag or a sort
// gives a section, the share message and its addresses, the public address,
// the activity counters and ranking, and the wording of codes, prices and
// orders.
import { parseAmount } from '../../shell/money'
import type { AccessCode, ActivityEntry, DeliveryProductPatch, Order, Photo, Section } from '../../shell/records'
import { agreeLabel, countLabel, type MediaKind } from '../../shell/wording'

// ---- Adding to a section ---------------------------------------------------

/** Media added, but the delivery could not be read again ("3 photos ajoutées à la section, mais …"). */
export function addedNotShownText(count: number, kind: MediaKind, reason: string): string {
  const why = reason.trim() || 'Erreur'
  return `${countLabel(count, kind)} ${agreeLabel(kind, 'ajouté', count)} à la section, mais la liste n’a pas pu être actualisée : ${why}`
}

// ---- Reordering a section --------------------------------------------------

/** A press becomes a drag once the pointer is this far (straight line) from where it was pressed. */
export const DRAG_START_PX = 5

export function dragStarted(from: { x: number; y: number }, to: { clientX: number; clientY: number }): boolean {
  return Math.hypot(to.clientX - from.x, to.clientY - from.y) >= DRAG_START_PX
}

/** Dropping after a cell: the pointer strictly right of the cell's middle. */
export function isAfter(clientX: number, cell: { left: number; width: number }): boolean {
  return clientX > cell.left + cell.width / 2
}

export function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i])
}

/**
 * The section's order once `dragged` is dropped before (or after) `target`;
 * null when nothing changes: no target, the item onto itself, a target or a
 * dragged item no longer in the section, or the same order.
 */
export function dropOrder(ids: readonly string[], dragged: string | null, target: string | null, after: boolean): string[] | null {
  if (!dragged || !target || dragged === target || !ids.includes(dragged)) return null
  const rest = ids.filter((id) => id !== dragged)
  const at = rest.indexOf(target)
  if (at < 0) return null
  rest.splice(after ? at + 1 : at, 0, dragged)
  return sameOrder(rest, ids) ? null : rest
}

/**
 * A section's order after a sort: the ids that have an item record, in the
 * sort's order, then the ids without a record in their current order.
 */
export function sortedSectionOrder(
  ids: readonly string[], recordOf: (id: string) => Photo | null, key: string,
  sort: (records: readonly Photo[], key: string) => Photo[],
): string[] {
  const records: Photo[] = []
  const rest: string[] = []
  for (const id of ids) {
    const r = recordOf(id)
    if (r) records.push(r.id === id ? r : { ...r, id })
    else rest.push(id)
  }
  return [...sort(records, key).map((r) => r.id), ...rest]
}

/** The sort dialog's criteria, in its order. */
export const SECTION_SORTS = [
  { key: 'capture-asc', label: 'Date de capture (ancienne → récente)', icon: 'calendar' },
  { key: 'capture-desc', label: 'Date de capture (récente → ancienne)', icon: 'calendar' },
  { key: 'name-asc', label: 'Nom de fichier (A → Z)', icon: 'type' },
  { key: 'name-desc', label: 'Nom de fichier (Z → A)', icon: 'type' },
  { key: 'size-desc', label: 'Taille (plus lourdes d’abord)', icon: 'hard-drive' },
  { key: 'size-asc', label: 'Taille (plus légères d’abord)', icon: 'hard-drive' },
] as const

// ---- The public address and the share message -------------------------------

/**
 * The delivery's public address: the base, the account's slug (else its id)
 * and the delivery's slug (else its id); empty without an account key.
 */
export function publicAddress(
  user: { id?: string | number | null; slug?: string | null } | null, delivery: { id: string; slug?: string | null } | null,
  url: (account: string, delivery: string) => string,
): string {
  if (!delivery || !user) return ''
  const account = user.slug || (user.id === null || user.id === undefined ? '' : String(user.id))
  if (!account) return ''
  return url(account, delivery.slug || delivery.id)
}

/** The address without its scheme and "://". */
export const addressDisplay = (address: string) => address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')

/** One or two lines: the greeting with the address, then the first code when the gallery is reached by code. */
export function shareMessage(name: string | null | undefined, address: string, accessMode: string, firstCode: string): string {
  const lines = [`Bonjour, voici votre livraison « ${name || 'Livraison'} » : ${address}`]
  if (accessMode !== 'public' && firstCode) lines.push(`Code d'accès : ${firstCode}`)
  return lines.join('\n')
}

export const mailAddress = (name: string | null | undefined, message: string) =>
  `mailto:?subject=${encodeURIComponent(name || 'Votre livraison')}&body=${encodeURIComponent(message)}`

export const smsAddress = (message: string) => `sms:?&body=${encodeURIComponent(message)}`

/** WhatsApp's web-share address (`base`, a setting) with the message in `text`. */
export function whatsappAddress(base: string, message: string): string {
  return `${base}${base.includes('?') ? '&' : '?'}text=${encodeURIComponent(message)}`
}

// ---- Access codes -----------------------------------------------------------

export const freeDownloadsText = (n: number) => `${n} gratuit${n > 1 ? 's' : ''}`

/** "Toutes les sections" for a code of the whole delivery; else the names of its sections that still exist, in the delivery's order. */
export function codeSectionsText(code: Pick<AccessCode, 'section_ids'>, sections: readonly Section[]): string {
  if (code.section_ids.length === 0) return 'Toutes les sections'
  const mine = new Set(code.section_ids)
  return sections.filter((s) => mine.has(s.id)).map((s) => s.name).join(', ')
}

// ---- Settings ---------------------------------------------------------------

/** The default free downloads as typed: 0 when empty or not a number, else the number (decimals and signs included). */
export function freeDownloadsValue(text: string): number {
  if (text.trim() === '') return 0
  const n = Number(text)
  return Number.isNaN(n) ? 0 : n
}

export const SALES_MODES = [
  { key: 'shop', title: 'Boutique', explanation: 'Vos produits sont proposés : les visiteurs achètent les fichiers.' },
  { key: 'free', title: 'Accès gratuit', explanation: 'Rien à vendre : pas de produits ni de panier.' },
] as const

// ---- Products and orders ----------------------------------------------------

/** The price field: empty returns to the catalogue price, an amount sets it, anything else (negative included) sends nothing. */
export function pricePatch(text: string, badInput = false): DeliveryProductPatch | null {
  const a = parseAmount(text, badInput)
  if (a.kind === 'empty') return { priceCentsOverride: null }
  return a.kind === 'cents' ? { priceCentsOverride: a.cents } : null
}

/** The suggested and minimum fields: the cents, or null (empty or not a valid amount clears it). */
export function optionalCents(text: string, badInput = false): number | null {
  const a = parseAmount(text, badInput)
  return a.kind === 'cents' ? a.cents : null
}

export const PRODUCT_KIND_LABELS: Readonly<Record<string, string>> = Object.freeze({
  digital_unit: "À l'unité", digital_pack: 'Pack', digital_full: 'Galerie complète', print: 'Tirage', mecene: 'Mécène',
})

export const ORDER_STATUS_LABELS: Readonly<Record<string, string>> = Object.freeze({
  pending: 'En attente', paid: 'Payée', refunded: 'Remboursée',
})

export const statusLabel = (status: string) => ORDER_STATUS_LABELS[status] ?? status
export const buyerOf = (o: Pick<Order, 'code' | 'email'>) => o.code || o.email || '—'
export const articlesText = (n: number) => `${n} article${n > 1 ? 's' : ''}`

// ---- Activity ---------------------------------------------------------------

export interface ActivityCounts {
  page_view: number
  image_view: number
  download: number
  purchase: number
}

export function activityCounts(entries: readonly ActivityEntry[]): ActivityCounts {
  const c: ActivityCounts = { page_view: 0, image_view: 0, download: 0, purchase: 0 }
  for (const e of entries) if (e.event_type in c) c[e.event_type as keyof ActivityCounts]++
  return c
}

export const RANKED = 12

/** Items viewed large or downloaded, most first; equal scores in the order they first appear; the first `limit`. */
export function rankPhotos(entries: readonly ActivityEntry[], limit = RANKED): { id: string; score: number }[] {
  const scores = new Map<string, number>()
  for (const e of entries) {
    if ((e.event_type === 'image_view' || e.event_type === 'download') && e.photo_id) {
      scores.set(e.photo_id, (scores.get(e.photo_id) ?? 0) + 1)
    }
  }
  return [...scores].map(([id, score]) => ({ id, score })).sort((a, b) => b.score - a.score).slice(0, limit)
}
