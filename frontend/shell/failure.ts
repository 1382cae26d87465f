/** The text a screen shows for a failure: the error's message, else the fallback. */
export function failureText(e: unknown, fallback = 'Erreur'): string {
  if (e instanceof Error) return e.message || fallback
  return typeof e === 'string' && e !== '' ? e : fallback
}
