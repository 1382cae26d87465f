// What a dialog's save does around its call: one save at a time, the error
// line emptied at its start and filled with the failure's text.
import { shallowRef } from 'vue'

/** The text a screen shows for a failure: the error's message, else the fallback. */
export function failureText(e: unknown, fallback = 'Erreur'): string {
  if (e instanceof Error) return e.message || fallback
  return typeof e === 'string' && e !== '' ? e : fallback
}

export function createSubmit() {
  const busy = shallowRef(false)
  const error = shallowRef('')
  /** Runs the action unless one runs; a failure lands in `error`. */
  async function run(action: () => Promise<void>): Promise<void> {
    if (busy.value) return
    busy.value = true
    error.value = ''
    try {
      await action()
    } catch (e) {
      error.value = failureText(e)
    } finally {
      busy.value = false
    }
  }
  return { busy, error, run }
}
