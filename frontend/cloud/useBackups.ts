// The backup centre's state (the least the frame needs: whether a filling runs).
import { shallowRef } from 'vue'

export function createBackupsStore() {
  const running = shallowRef(false)
  const matrix = shallowRef<Record<string, unknown>>({})
  function reset(): void {
    running.value = false
    matrix.value = {}
  }
  return { running, matrix, reset }
}

export type BackupsStore = ReturnType<typeof createBackupsStore>
let instance: BackupsStore | null = null
export const useBackups = (): BackupsStore => (instance ??= createBackupsStore())
