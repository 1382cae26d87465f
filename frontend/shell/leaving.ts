// Work typed but not yet on the web service when the page goes away (the
// site editor's save, due 800 ms after the last key). The desktop window
// waits for it before it closes, a few seconds at most; a plain browser
// sends it with a keep-alive request as the page is hidden (reload, tab
// closed, another address), and asks before leaving when it is too large for
// one: keep-alive bodies are limited to 64 KiB.
import { host, type Host } from './host'

export interface UnsavedWork {
  /** Something is not on the service yet (waiting to be sent, or sent and not answered). */
  unsaved(): boolean
  /** Sends it now; settles once the service answered, whatever the outcome. */
  save(): Promise<unknown>
  /** Whether it fits one keep-alive request. */
  fitsKeepAlive(): boolean
  /** Sends it with a keep-alive request, not waiting for the answer. */
  sendKeepAlive(): void
}

export interface LeavingDeps {
  host: Pick<Host, 'beforeClose'>
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>
}

/** Guards `work` for as long as the page lives; answers the removal. */
export function guardLeaving(work: UnsavedWork, deps: LeavingDeps = { host: host(), window }): () => void {
  const offClose = deps.host.beforeClose(() => (work.unsaved() ? work.save() : undefined))
  const beforeUnload = (e: BeforeUnloadEvent) => {
    if (!work.unsaved() || work.fitsKeepAlive()) return
    // Too large to go with the page: ask, and meanwhile send it the plain way.
    void work.save()
    e.preventDefault()
    e.returnValue = ''
  }
  const pageHide = () => {
    if (work.unsaved() && work.fitsKeepAlive()) work.sendKeepAlive()
  }
  deps.window.addEventListener('beforeunload', beforeUnload as EventListener)
  deps.window.addEventListener('pagehide', pageHide)
  return () => {
    offClose()
    deps.window.removeEventListener('beforeunload', beforeUnload as EventListener)
    deps.window.removeEventListener('pagehide', pageHide)
  }
}

/** The size in bytes of a request body, as sent (UTF-8). */
export const bodyBytes = (body: string): number => new TextEncoder().encode(body).length
