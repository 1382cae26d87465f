// A scripted web service for store tests: routes by "METHOD /path" or by path.
// A route may answer at once or later (a promise the test resolves through
// `deferred`), so tests can race answers against each other.
import { vi } from 'vitest'
import { createApi, setApi } from '../shell/api'
import { setHost, type Host } from '../shell/host'
import { createTokenSlot, setTokenSlot } from '../shell/token'

export interface Answer { status: number; body?: unknown }
export type Route = (method: string, body: unknown) => Answer | Promise<Answer>

/** An answer held back until the test calls `resolve` (or `reject` for a network failure). */
export function deferred(): { promise: Promise<Answer>; resolve(a: Answer): void; reject(e?: unknown): void } {
  let resolve!: (a: Answer) => void
  let reject!: (e?: unknown) => void
  const promise = new Promise<Answer>((ok, ko) => {
    resolve = ok
    reject = ko
  })
  return { promise, resolve, reject }
}

export function scriptedApi(routes: Record<string, Route>, opts: { token?: () => string | null } = {}) {
  const seen: { method: string; path: string; body: unknown; keepalive?: true }[] = []
  const fetchFake = vi.fn(async (url: string, init: RequestInit) => {
    const path = url.replace('https://api.test', '')
    const method = init.method ?? 'GET'
    const body = init.body ? JSON.parse(String(init.body)) : undefined
    seen.push({ method, path, body, ...(init.keepalive ? { keepalive: true as const } : {}) })
    const route = routes[`${method} ${path}`] ?? routes[path]
    const out = route ? await route(method, body) : { status: 404, body: { error: 'Introuvable' } }
    return new Response(out.body === undefined ? '' : JSON.stringify(out.body), { status: out.status })
  })
  const api = createApi({ fetch: fetchFake as unknown as typeof fetch, baseUrl: () => 'https://api.test', token: opts.token ?? (() => 'tok'), events: new EventTarget() })
  return { api, seen }
}

/**
 * A screen test's signed-in world: the scripted service (see `scriptedApi`)
 * as the interface's web service, `host` as its host and a token slot
 * holding "tok". Answers the service.
 */
export function signInScripted(routes: Record<string, Route>, host: Host) {
  const service = scriptedApi(routes)
  setApi(service.api)
  setHost(host)
  const slot = createTokenSlot({ read: async () => 'tok', write: async () => {}, remove: async () => {} })
  slot.set('tok')
  setTokenSlot(slot)
  return service
}
