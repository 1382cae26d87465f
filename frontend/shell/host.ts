// The one typed door to the desktop host. Inside the desktop window the host
// injects `window.__VANTEL2__` before any script runs; in a plain browser it
// is absent, the desktop-only features are off and the web-service base
// address comes from `config.json` beside index.html.

/** What the desktop host injects at document start. */
export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>
  service(name: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): () => void
  /** Runs `handler` when the window is asked to close; the window waits for its promise (a few seconds at most). */
  beforeClose?(handler: () => unknown): () => void
  localFileUrl(path: string): string
  apiBase: string | null
  platform: string
  version: string
}

declare global {
  interface Window {
    __VANTEL2__?: HostBridge
  }
}

/** The interface's view of its host; tests use `createFakeHost`. */
export interface Host {
  readonly isDesktop: boolean
  /** Web-service base address, no trailing slash ('' = the page's own origin). */
  readonly apiBase: string
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>
  service<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>
  listen(event: string, handler: (payload: unknown) => void): () => void
  /**
   * Work to finish before the window closes (Ctrl+Q, the close button): the
   * window waits for the handler's promise, a few seconds at most. Nothing
   * in a plain browser. Answers the removal.
   */
  beforeClose(handler: () => unknown): () => void
  localFileUrl(path: string): string
}

export const DESKTOP_ONLY = 'Disponible uniquement dans l’application de bureau'

function bridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VANTEL2__
}

/** True inside the desktop window; fixed for the page's life. */
export const isDesktop: boolean = bridge() != null

export function trimBase(base: string | null | undefined): string {
  return (base ?? '').trim().replace(/\/+$/, '')
}

export function createDesktopHost(b: HostBridge, apiBase: string): Host {
  return {
    isDesktop: true,
    apiBase: trimBase(apiBase),
    invoke: <T>(name: string, args?: Record<string, unknown>) => b.invoke(name, args ?? {}) as Promise<T>,
    service: <T>(name: string, args?: Record<string, unknown>) => b.service(name, args ?? {}) as Promise<T>,
    listen: (event, handler) => b.listen(event, handler),
    beforeClose: (handler) => (b.beforeClose ? b.beforeClose(handler) : () => {}),
    localFileUrl: (path) => b.localFileUrl(path),
  }
}

export function createBrowserHost(apiBase: string): Host {
  const refuse = () => Promise.reject(DESKTOP_ONLY)
  return {
    isDesktop: false,
    apiBase: trimBase(apiBase),
    invoke: refuse,
    service: refuse,
    listen: () => () => {},
    beforeClose: () => () => {},
    localFileUrl: () => '',
  }
}

/** Reads `config.json` beside index.html; null when absent or unreadable. */
export async function readConfigBase(fetchImpl: typeof fetch = fetch): Promise<string | null> {
  try {
    const res = await fetchImpl('config.json', { cache: 'no-store' })
    if (!res.ok) return null
    const cfg = (await res.json()) as { apiBase?: unknown }
    return typeof cfg?.apiBase === 'string' && cfg.apiBase.trim() !== '' ? trimBase(cfg.apiBase) : null
  } catch {
    return null
  }
}

let current: Host | null = null

/** Builds the host once, before the root component mounts. */
export async function initHost(): Promise<Host> {
  if (current) return current
  const b = bridge()
  if (b) {
    const base = b.apiBase ?? (await readConfigBase()) ?? ''
    current = createDesktopHost(b, base)
  } else {
    current = createBrowserHost((await readConfigBase()) ?? '')
  }
  return current
}

/** The host in use; before `initHost` a host without a base address. */
export function host(): Host {
  if (!current) {
    const b = bridge()
    current = b ? createDesktopHost(b, b.apiBase ?? '') : createBrowserHost('')
  }
  return current
}

/** Replaces the host (tests, or a start-up that knows better). */
export function setHost(h: Host | null): void {
  current = h
}

export const invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => host().invoke<T>(name, args)
export const service = <T = unknown>(name: string, args?: Record<string, unknown>) => host().service<T>(name, args)
export const listen = (event: string, handler: (payload: unknown) => void) => host().listen(event, handler)
export const localFileUrl = (path: string) => host().localFileUrl(path)
