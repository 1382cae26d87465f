// The "Copié" feedback of a screen's copy buttons: one marker naming the
// button whose copy last succeeded. Each copy clears the marker `holdMs`
// later only if it still names that button, so a copy from another button
// keeps its own feedback. A failed copy changes nothing.
import { shallowRef } from 'vue'
import { copyText } from './clipboard'

export function createCopyMarker(holdMs: number, write: (text: string) => Promise<boolean> = copyText) {
  const marker = shallowRef('')
  const timers = new Set<ReturnType<typeof setTimeout>>()

  async function copy(text: string, key: string): Promise<void> {
    if (!(await write(text))) return
    marker.value = key
    const timer = setTimeout(() => {
      timers.delete(timer)
      if (marker.value === key) marker.value = ''
    }, holdMs)
    timers.add(timer)
  }

  /** Stops the pending clears (the screen goes away). */
  function dispose(): void {
    for (const t of timers) clearTimeout(t)
    timers.clear()
  }

  return { marker, copy, dispose }
}

export type CopyMarker = ReturnType<typeof createCopyMarker>
