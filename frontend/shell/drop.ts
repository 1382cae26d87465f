// Files dropped on the window: the overlay while dragging, and the hand-off
// of the importable paths to the import.
import { shallowRef } from 'vue'

export const IMPORT_EXTENSIONS: readonly string[] = Object.freeze([
  'jpg', 'jpeg', 'png', 'tif', 'tiff', 'webp', 'heic', 'heif',
  'mp4', 'mov', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', 'mpg', 'mpeg', 'webm',
])

/** The paths whose extension the import takes (any case); folders fall out. */
export function importablePaths(paths: readonly unknown[]): string[] {
  return paths.filter((p): p is string => {
    if (typeof p !== 'string') return false
    const name = p.slice(p.lastIndexOf('/') + 1)
    const dot = name.lastIndexOf('.')
    return dot > 0 && IMPORT_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase())
  })
}

export interface DropDeps {
  isLoggedIn: () => boolean
  deliveryOpen: () => boolean
  importBusy: () => boolean
  selectedSessionId: () => string | null
  importFiles: (paths: string[], sessionId: string) => Promise<void>
  importToNewSession: (paths: string[]) => Promise<void>
}

export const DRAG_EVENTS = ['host:drag-enter', 'host:drag-over', 'host:drag-leave', 'host:drop'] as const
export type DragEvent = (typeof DRAG_EVENTS)[number]

export function createDropHandler(deps: DropDeps) {
  const overlay = shallowRef(false)

  /** Handles one host event; answers the import started, if any. */
  function handle(kind: DragEvent, payload: unknown): Promise<void> | null {
    if (deps.deliveryOpen()) {
      overlay.value = false
      return null
    }
    if (kind === 'host:drag-enter' || kind === 'host:drag-over') {
      overlay.value = true
      return null
    }
    overlay.value = false
    if (kind !== 'host:drop' || !deps.isLoggedIn() || deps.importBusy()) return null
    const raw = (payload as { paths?: unknown } | null)?.paths
    const paths = importablePaths(Array.isArray(raw) ? raw : [])
    if (paths.length === 0) return null
    const session = deps.selectedSessionId()
    const started = session ? deps.importFiles(paths, session) : deps.importToNewSession(paths)
    return started.catch((e) => console.error('import error:', e))
  }

  return { overlay, handle }
}
