// Amounts typed in euros and held in integer cents. The typed text is read
// digit by digit, never through binary floating point: 19.99 is 1999 cents,
// 1.005 is 101 (halves go up), and a text a number field could not parse is
// invalid, not empty. French writing is read too: a comma for the decimals,
// a space (plain or non-breaking) between thousands, a trailing "€".

export type Amount = { kind: 'empty' } | { kind: 'invalid' } | { kind: 'cents'; cents: number }

const EMPTY: Amount = { kind: 'empty' }
const INVALID: Amount = { kind: 'invalid' }
// An optional plus, digits (grouped by three with spaces, or not) with one
// decimal point or comma, an optional exponent, an optional "€".
const DECIMAL = /^\+?(\d{1,3}(?:[ \u00a0\u202f]\d{3})+|\d*)(?:[.,](\d*))?(?:[eE]([+-]?\d{1,6}))?(?:[ \u00a0\u202f]*€)?$/
const GROUPING = /[ \u00a0\u202f]/g
const SAFE_DIGITS = String(Number.MAX_SAFE_INTEGER).length

/**
 * The cents of a typed amount. `badInput` is the field's own verdict (a
 * number field reads '' for what it cannot parse): such a field is invalid.
 */
export function parseAmount(text: string | number | null | undefined, badInput = false): Amount {
  const t = String(text ?? '').trim()
  if (t === '') return badInput ? INVALID : EMPTY
  const m = DECIMAL.exec(t)
  if (!m || (m[1] === '' && (m[2] ?? '') === '')) return INVALID
  const frac = m[2] ?? ''
  const digits = (m[1].replace(GROUPING, '') + frac).replace(/^0+/, '')
  if (digits === '') return { kind: 'cents', cents: 0 }
  // cents = digits × 10^shift
  const shift = Number(m[3] ?? 0) - frac.length + 2
  const magnitude = digits.length + shift // the cents have at most this many digits
  if (magnitude > SAFE_DIGITS) return INVALID
  if (magnitude < 0) return { kind: 'cents', cents: 0 } // below 0.1 cent
  let cents: bigint
  if (shift >= 0) cents = BigInt(digits) * 10n ** BigInt(shift)
  else {
    const unit = 10n ** BigInt(-shift)
    const value = BigInt(digits)
    cents = value / unit + ((value % unit) * 2n >= unit ? 1n : 0n)
  }
  if (cents > BigInt(Number.MAX_SAFE_INTEGER)) return INVALID
  return { kind: 'cents', cents: Number(cents) }
}

const split = (cents: number) => {
  const c = Math.abs(Math.round(cents))
  return { sign: cents < 0 ? '-' : '', whole: Math.floor(c / 100), rest: c % 100 }
}

/** Cents as a number field's value: 1250 → "12.5", 1999 → "19.99", 1200 → "12". */
export function amountText(cents: number): string {
  const { sign, whole, rest } = split(cents)
  if (rest === 0) return `${sign}${whole}`
  return `${sign}${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}`
}

/** Cents as a text field shows them, in French: 1250 → "12,50", 1999 → "19,99", 1200 → "12". */
export function amountFieldText(cents: number): string {
  const { sign, whole, rest } = split(cents)
  return rest === 0 ? `${sign}${whole}` : `${sign}${whole},${String(rest).padStart(2, '0')}`
}

/** Why a typed price cannot be saved (shown under its field), or null when it can. */
export function priceProblem(text: string | null | undefined): string | null {
  const amount = parseAmount(text)
  if (amount.kind === 'cents') return null
  if (amount.kind === 'empty') return 'Indiquez un prix (0 pour un produit gratuit).'
  if (/^\s*[-−]/.test(String(text))) return 'Le prix ne peut pas être négatif.'
  return 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.'
}

/** Cents with exactly two decimals and a point: 250 → "2.50". */
export function centsFixed(cents: number): string {
  const { sign, whole, rest } = split(cents)
  return `${sign}${whole}.${String(rest).padStart(2, '0')}`
}

/** A pack's price per photo, from the cents: 115 for 2 → "0.58". */
export function perPhotoText(cents: number, size: number): string {
  return centsFixed(Math.round(cents / size))
}
