// What a screen shows of a failed action, and the one-at-a-time run of a
// dialog's save: a flag while it runs, the error line emptied at its start
// and filled with the failure's text (or a fallback) after.
import { shallowRef } from 'vue'

/** The failure's own text (an Error's message or a thrown text), else the fallback. */
export function failureText(e: unknown, fallback = 'Erreur'): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : ''
  return text || fallback
}

export function useSaving(fallback = 'Erreur') {
  const saving = shallowRef(false)
  const error = shallowRef('')
  /** Runs `op` unless a run is going on; a failure becomes `error`. */
  async function run(op: () => Promise<void>): Promise<void> {
    if (saving.value) return
    saving.value = true
    error.value = ''
    try {
      await op()
    } catch (e) {
      error.value = failureText(e, fallback)
    } finally {
      saving.value = false
    }
  }
  return { saving, error, run }
}
