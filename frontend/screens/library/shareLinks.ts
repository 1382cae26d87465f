// Share links of one item: the calls on the web service, the expiry sent and
// shown, the dates of the journal, and the visitor summary of a user agent.
import { readError, seg, type Api } from '../../shell/api'
import { formatInstantLong, MONTHS_SHORT } from '../../shell/format'
import type { ShareCreateBody, ShareLink, ShareMode, ShareOpen } from '../../shell/records'

export const LOAD_FAILED = 'Chargement des partages impossible'
export const CREATE_FAILED = 'Création du partage impossible'
export const DELETE_FAILED = 'Suppression impossible'
export const JOURNAL_FAILED = 'Journal indisponible'
export const COPIED_MS = 1800
export const EXPIRY_CHIPS = Object.freeze([
  { days: 1, label: '1 jour' }, { days: 7, label: '7 jours' }, { days: 30, label: '30 jours' },
] as const)

// ---------------------------------------------------------------- calls

async function answer<T>(res: Response, fallback: string): Promise<T> {
  if (!res.ok) throw new Error(await readError(res, fallback))
  return (await res.json()) as T
}

export function shareCalls(client: Api) {
  return {
    async list(photoId: string): Promise<ShareLink[]> {
      const body = await answer<unknown>(await client.apiFetch(`/api/shares/photo/${seg(photoId)}`), LOAD_FAILED)
      return Array.isArray(body) ? (body as ShareLink[]) : []
    },
    async create(body: ShareCreateBody): Promise<ShareLink> {
      return answer<ShareLink>(await client.apiFetch('/api/shares', { method: 'POST', body: JSON.stringify(body) }), CREATE_FAILED)
    },
    async remove(id: string): Promise<void> {
      const res = await client.apiFetch(`/api/shares/${seg(id)}`, { method: 'DELETE' })
      if (!res.ok) throw new Error(await readError(res, DELETE_FAILED))
    },
    async opens(id: string): Promise<ShareOpen[]> {
      const body = await answer<unknown>(await client.apiFetch(`/api/shares/${seg(id)}/opens`), JOURNAL_FAILED)
      return Array.isArray(body) ? (body as ShareOpen[]) : []
    },
  }
}

/** The public address of a link. */
export const shareAddress = (base: string, token: string) => `${base.replace(/\/+$/, '')}/s/${token}`

// ---------------------------------------------------------------- dates

const pad = (n: number) => String(n).padStart(2, '0')

/** The local calendar day of `d` as "YYYY-MM-DD". */
export const localDateText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`

/** Today's local day moved on by `days` calendar days (month and year ends roll over). */
export function daysFromToday(days: number, now: Date = new Date()): string {
  return localDateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days))
}

/** The instant sent for a chosen local day: its 23:59:59 local time, in UTC; null without a valid day. */
export function expiryInstant(day: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day)
  if (!m) return null
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59, 0)
  return Number.isNaN(d.getTime()) ? null : d.toISOString()
}

/** "Sans date d’expiration", "Expiré le 5 janvier 2025" or "Valable jusqu’au 5 janvier 2025" (the local day of the instant). */
export function expiryText(link: Pick<ShareLink, 'expiresAt' | 'expired'>): string {
  if (link.expiresAt === null || link.expiresAt === undefined) return 'Sans date d’expiration'
  return `${link.expired ? 'Expiré le ' : 'Valable jusqu’au '}${formatInstantLong(link.expiresAt)}`
}

/** "5 janv. 2025, 09:07" in local time; empty for a text that is not a date. */
export function shortDateTime(iso: string | null | undefined): string {
  const d = iso ? new Date(iso) : null
  if (!d || Number.isNaN(d.getTime())) return ''
  return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]} ${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`
}

/** "Jamais ouvert", or "Ouvert 2 fois · dernière fois le …". */
export function openCountText(link: Pick<ShareLink, 'openCount' | 'lastOpenedAt'>): string {
  const n = Number(link.openCount) || 0
  if (n === 0) return 'Jamais ouvert'
  const last = link.lastOpenedAt ? shortDateTime(link.lastOpenedAt) : ''
  return `Ouvert ${n} fois${last ? ` · dernière fois le ${last}` : ''}`
}

export const MODE_BADGES: Readonly<Record<ShareMode, string>> = Object.freeze({ view: 'Affichage', download: 'Téléchargement' })

// ---------------------------------------------------------------- visitors

const ROBOTS = [
  'WhatsApp', 'facebookexternalhit', 'Facebot', 'Twitterbot', 'Slackbot', 'TelegramBot', 'Discordbot', 'LinkedInBot',
  'SkypeUriPreview', 'iMessage', 'Googlebot', 'bingbot', 'curl', 'python', 'node',
]
const ROBOT = new RegExp(ROBOTS.join('|'), 'i')
const SYSTEMS: readonly [string, string][] = [
  ['iPhone', 'iPhone'], ['iPad', 'iPad'], ['Android', 'Android'], ['Macintosh', 'Mac'], ['Windows', 'Windows'], ['Linux', 'Linux'],
]
const BROWSERS: readonly [string, string][] = [['Edg/', 'Edge'], ['Firefox/', 'Firefox'], ['Chrome/', 'Chrome'], ['Safari/', 'Safari']]

/**
 * Who opened a link, from its user agent: a robot or link preview named
 * anywhere in the text (the earliest match, with its own case), else the
 * browser and the system, each the first of its list found.
 */
export function visitorSummary(userAgent: string | null | undefined): string {
  const ua = typeof userAgent === 'string' ? userAgent : ''
  if (ua.trim() === '') return 'Navigateur inconnu'
  const robot = ROBOT.exec(ua)
  if (robot) return `Aperçu automatique (${robot[0]})`
  const system = SYSTEMS.find(([marker]) => ua.includes(marker))?.[1]
  const browser = BROWSERS.find(([marker]) => ua.includes(marker))?.[1] ?? 'Navigateur'
  return system ? `${browser} · ${system}` : browser
}
