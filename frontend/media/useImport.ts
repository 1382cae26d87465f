// The import queue (the least form the frame's drop hand-off calls).
import { shallowRef } from 'vue'

export const IMPORT_UNAVAILABLE = 'Import non disponible'

export function createImportStore() {
  const busy = shallowRef(false)
  async function importFiles(_paths: string[], _sessionId: string): Promise<void> {
    throw new Error(IMPORT_UNAVAILABLE)
  }
  async function importToNewSession(_paths: string[]): Promise<void> {
    throw new Error(IMPORT_UNAVAILABLE)
  }
  const reset = () => void (busy.value = false)
  return { busy, importFiles, importToNewSession, reset }
}

export type ImportStore = ReturnType<typeof createImportStore>
let instance: ImportStore | null = null
export const useImport = (): ImportStore => (instance ??= createImportStore())
