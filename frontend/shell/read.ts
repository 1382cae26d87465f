// How the stores read loosely typed fields of the web service's answers.

/** Counts as set: true, a non-zero number, a non-empty text (false, 0, '', null and a missing value do not). */
export function isSet(v: unknown): boolean {
  return v === true || (typeof v === 'number' && v !== 0 && !Number.isNaN(v)) || (typeof v === 'string' && v !== '')
}

/** A number, or a text that holds one; anything else (null and a missing value included) is no number. */
export function readNumber(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null
  if (typeof v !== 'string' || v.trim() === '') return null
  const n = Number(v)
  return Number.isFinite(n) ? n : null
}

/** A flag written as a boolean or as the database's 0/1: true, 1, 'true' and '1' are set, anything else is not. */
export const readFlag = (v: unknown): boolean => v === true || v === 1 || v === 'true' || v === '1'

/** `readNumber`, 0 for no number. */
export const readCount = (v: unknown): number => readNumber(v) ?? 0

/** Null or missing gives null; anything else is read as a number (0 when it holds none). */
export const readNullableNumber = (v: unknown): number | null => (v === null || v === undefined ? null : readCount(v))
