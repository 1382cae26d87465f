// The web-service client: every call to the Vantel web service goes through
// `apiFetch`. It attaches the bearer token held when the call starts, adds
// the JSON content type for bodies, and turns a 401 on a call that carried a
// token (the login call excepted) into the window event `vantel2:unauthorized`.
// A request that cannot reach the service fails with one French text, so no
// dialog shows the engine's own words ("Failed to fetch", "Load failed").
import { host } from './host'
import { tokenSlot } from './token'

export const UNAUTHORIZED_EVENT = 'vantel2:unauthorized'
const LOGIN_PATH = '/api/auth/login'
/** What every request that could not reach the web service fails with. */
export const SERVICE_UNREACHABLE = 'Service injoignable — vérifiez la connexion'
/** The largest body a keep-alive request may carry (the engines refuse more). */
export const KEEPALIVE_MAX_BYTES = 64 * 1024

export interface ApiInit {
  method?: string
  headers?: Record<string, string>
  body?: string | null
  /** Sent even when the page goes away meanwhile (a body of at most `KEEPALIVE_MAX_BYTES`). */
  keepalive?: boolean
}

export type ApiFetch = (path: string, init?: ApiInit) => Promise<Response>

export interface ApiDeps {
  fetch: typeof fetch
  baseUrl: () => string
  token: () => string | null
  events: EventTarget
}

export interface Api {
  apiFetch: ApiFetch
  /** The token the request of this response carried (null: none). */
  tokenOf(res: Response): string | null | undefined
}

export function createApi(deps: ApiDeps): Api {
  const carried = new WeakMap<Response, string | null>()
  async function apiFetch(path: string, init: ApiInit = {}): Promise<Response> {
    const token = deps.token()
    const headers: Record<string, string> = { ...(init.headers ?? {}) }
    const hasBody = init.body !== undefined && init.body !== null
    if (hasBody && !('Content-Type' in headers)) headers['Content-Type'] = 'application/json'
    if (token) {
      for (const k of Object.keys(headers)) if (k.toLowerCase() === 'authorization') delete headers[k]
      headers['Authorization'] = `Bearer ${token}`
    }
    const req: RequestInit = { method: init.method ?? 'GET', headers }
    if (hasBody) req.body = init.body
    if (init.keepalive) req.keepalive = true
    let res: Response
    try {
      res = await deps.fetch(deps.baseUrl() + path, req)
    } catch (e) {
      // The engine's own reason stays on the error, for the callers' logs.
      throw new Error(SERVICE_UNREACHABLE, { cause: e })
    }
    carried.set(res, token || null)
    if (res.status === 401 && token && !path.startsWith(LOGIN_PATH)) {
      // The refused token travels with the event, so a late answer to an
      // older sign-in cannot end the current one.
      deps.events.dispatchEvent(new CustomEvent(UNAUTHORIZED_EVENT, { detail: { token } }))
    }
    return res
  }
  return { apiFetch, tokenOf: (res) => carried.get(res) }
}

let instance: Api | null = null

export function api(): Api {
  return (instance ??= createApi({
    fetch: (input, init) => fetch(input, init),
    baseUrl: () => host().apiBase,
    token: () => tokenSlot().current(),
    events: window,
  }))
}

/** Replaces the client (tests). */
export function setApi(a: Api | null): void {
  instance = a
}

export const apiFetch: ApiFetch = (path, init) => api().apiFetch(path, init)
export const tokenOf = (res: Response) => api().tokenOf(res)

/** The `error` text of a failed answer, else the fallback. Never fails. */
export async function readError(res: Response, fallback: string): Promise<string> {
  try {
    const body: unknown = JSON.parse(await res.text())
    if (body && typeof body === 'object' && 'error' in body) {
      const err = (body as { error: unknown }).error
      if (err !== null && err !== undefined) return String(err)
    }
  } catch {
    /* not JSON: the fallback */
  }
  return fallback
}

/** Public address of a delivery; the segments are inserted as they are. */
export function publicUrl(account: string, delivery: string, base: string = host().apiBase): string {
  return `${base}/${account}/${delivery}`
}

/**
 * An id as one path segment. Ids are inserted encoded so that one holding
 * `/`, `?` or `#` cannot reach another endpoint; `.` and `..` would still be
 * read as dot segments by the URL parser, so they are refused.
 */
export function seg(id: string | number): string {
  const text = String(id)
  if (text === '' || /^\.{1,2}$/.test(text)) throw new Error('Identifiant invalide')
  return encodeURIComponent(text)
}
