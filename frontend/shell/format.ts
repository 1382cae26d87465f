// French formatting of sizes, prices and dates.

export const MONTHS = [
  'janvier', 'février', 'mars', 'avril', 'mai', 'juin',
  'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre',
] as const
export const MONTHS_SHORT = [
  'janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin',
  'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.',
] as const
const UNITS = ['o', 'Ko', 'Mo', 'Go', 'To'] as const

/** Byte count in o, Ko, Mo, Go, To (base 1024). */
export function formatBytes(bytes: number | null | undefined): string {
  const n = Number(bytes)
  if (!bytes || !Number.isFinite(n) || n === 0) return '0 o'
  let unit = 0
  while (unit < UNITS.length - 1 && Math.abs(n) >= 1024 ** (unit + 1)) unit++
  const value = n / 1024 ** unit
  const text = unit === 0 || Math.abs(value) >= 100 ? value.toFixed(0) : value.toFixed(1)
  return `${text} ${UNITS[unit]}`
}

/**
 * Amount held in integer cents, in the French currency format; no currency
 * (null or empty) reads as EUR, and a code the platform does not know shows
 * the number followed by the code.
 */
export function formatPrice(cents: number, currency?: string | null): string {
  const code = currency || 'EUR'
  const whole = Math.round(Number(cents) || 0) % 100 === 0
  const digits = { minimumFractionDigits: whole ? 0 : 2, maximumFractionDigits: whole ? 0 : 2 }
  const value = (Number(cents) || 0) / 100
  try {
    return new Intl.NumberFormat('fr-FR', { style: 'currency', currency: code, ...digits }).format(value)
  } catch {
    return `${new Intl.NumberFormat('fr-FR', digits).format(value)}\u00a0${code}`
  }
}

interface DayParts {
  year: number
  month: number // 1 to 12
  day: number
}

/**
 * A date text's calendar day. A text that starts with YYYY-MM-DD is read
 * from those digits (never shifted through the local time zone); anything
 * else is parsed by the platform and its local day is used.
 */
export function readDay(text: string | null | undefined): DayParts | null {
  if (!text) return null
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text)
  if (m) {
    const month = Number(m[2])
    if (month < 1 || month > 12) return null
    return { year: Number(m[1]), month, day: Number(m[3]) }
  }
  const d = new Date(text)
  if (Number.isNaN(d.getTime())) return null
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() }
}

/** "5 janvier 2025"; "—" for an empty date. */
export function formatDateLong(text: string | null | undefined): string {
  const p = readDay(text)
  if (!p) return '—'
  return `${p.day} ${MONTHS[p.month - 1]} ${p.year}`
}

/** "09 mars"; empty for an empty date. */
export function formatDateShort(text: string | null | undefined): string {
  const p = readDay(text)
  if (!p) return ''
  return `${String(p.day).padStart(2, '0')} ${MONTHS_SHORT[p.month - 1]}`
}

/** "Mars 2025". */
export function formatMonthYear(text: string | null | undefined): string {
  const p = readDay(text)
  if (!p) return ''
  const name = MONTHS[p.month - 1]
  return `${name.charAt(0).toUpperCase()}${name.slice(1)} ${p.year}`
}

/**
 * "5 janvier 2025" for the local day of an instant (an ISO date-time such
 * as a message's `created_at`), where `formatDateLong` reads the leading
 * digits of the UTC text; a date alone is shown as it stands.
 */
export function formatInstantLong(text: string | null | undefined): string {
  if (!text || /^\d{4}-\d{2}-\d{2}$/.test(text)) return formatDateLong(text)
  const d = new Date(text)
  if (Number.isNaN(d.getTime())) return formatDateLong(text)
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`
}

/** What a day field shows for a date text YYYY-MM-DD: "24/12/2025"; empty for none. */
export function dayFieldText(iso: string | null | undefined): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso ?? '')
  return m ? `${m[3]}/${m[2]}/${m[1]}` : ''
}

export const DAY_FIELD_ERROR = 'Date invalide : saisissez-la sous la forme jj/mm/aaaa, par exemple 24/12/2025.'

/**
 * A day typed as jj/mm/aaaa (also with "." or "-" between the parts, or as
 * eight digits) read into YYYY-MM-DD: `''` for an empty field, null for
 * anything that is not a day of the calendar.
 */
export function readDayField(text: string): string | null {
  const t = text.trim()
  if (t === '') return ''
  const m = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(t) ?? /^(\d{2})(\d{2})(\d{4})$/.exec(t)
  if (!m) return null
  const [day, month, year] = [Number(m[1]), Number(m[2]), Number(m[3])]
  if (year < 1000 || month < 1 || month > 12 || day < 1) return null
  if (day > new Date(Date.UTC(year, month, 0)).getUTCDate()) return null
  return `${year}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`
}
