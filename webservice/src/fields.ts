// Readers of request-body fields shared by the commerce and delivery routes:
// each answers the value to store or fails with 400 and the given text.
import { HttpError } from './http.js'

/** Integer cents, at least 0 (never a fraction, a text or past the safe integers). */
export function readCents(v: unknown, what: string): number {
  if (typeof v !== 'number' || !Number.isSafeInteger(v) || v < 0) throw new HttpError(400, what)
  return v
}

/** Cents or null (null clears the amount). */
export function readCentsOrNull(v: unknown, what: string): number | null {
  return v === null ? null : readCents(v, what)
}

/** A whole count, at least 0. */
export const readCount = readCents

export function readBool(v: unknown, what: string): boolean {
  if (typeof v !== 'boolean') throw new HttpError(400, what)
  return v
}

/** A required text, trimmed, not empty, at most `max` characters. */
export function readName(v: unknown, what: string, max = 200): string {
  if (typeof v !== 'string' || v.trim() === '' || v.trim().length > max) throw new HttpError(400, what)
  return v.trim()
}

/** An optional text: null, or trimmed (empty gives null). */
export function readOptionalText(v: unknown, what: string, max = 200): string | null {
  if (v === null || v === undefined) return null
  if (typeof v !== 'string' || v.trim().length > max) throw new HttpError(400, what)
  return v.trim() === '' ? null : v.trim()
}

/** One of the given keys. */
export function readChoice<T extends string>(v: unknown, choices: readonly T[], what: string): T {
  if (typeof v !== 'string' || !(choices as readonly string[]).includes(v)) throw new HttpError(400, what)
  return v as T
}

/** A list of ids (texts), each once, in first order. */
export function readIds(v: unknown, what: string): string[] {
  if (!Array.isArray(v) || v.some((x) => typeof x !== 'string' || x === '')) throw new HttpError(400, what)
  return [...new Set(v as string[])]
}

/** SQLite integer flags as booleans. */
export const flag = (v: unknown): boolean => v === 1 || v === true
