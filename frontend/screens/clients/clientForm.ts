// The client form's fields and the request body they make: every text
// trimmed, the optional ones null when empty. Nothing else is checked (the
// e-mail and the phone go as typed).
import type { Client, ClientBody } from '../../shell/records'

export interface ClientFields {
  name: string
  email: string
  phone: string
  notes: string
}

export function clientFields(c: Client | null | undefined): ClientFields {
  return { name: c?.name ?? '', email: c?.email ?? '', phone: c?.phone ?? '', notes: c?.notes ?? '' }
}

const optional = (v: string): string | null => (v.trim() === '' ? null : v.trim())

export function clientBody(f: ClientFields): ClientBody {
  return { name: f.name.trim(), email: optional(f.email), phone: optional(f.phone), notes: optional(f.notes) }
}

/** "0 séance", "1 séance", "2 séances". */
export const sessionCountLabel = (n: number): string => `${n} séance${n > 1 ? 's' : ''}`

/** The avatar's letter: the name's first character (a whole code point) in upper case, "?" for no name. */
export function avatarLetter(name: string | null | undefined): string {
  const first = [...(name ?? '')][0]
  return first === undefined ? '?' : first.toUpperCase()
}
