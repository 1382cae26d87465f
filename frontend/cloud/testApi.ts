// A scripted web service for store tests: routes by "METHOD /path" or by path.
import { vi } from 'vitest'
import { createApi } from '../shell/api'

export type Route = (method: string, body: unknown) => { status: number; body?: unknown }

export function scriptedApi(routes: Record<string, Route>) {
  const seen: { method: string; path: string; body: unknown }[] = []
  const fetchFake = vi.fn(async (url: string, init: RequestInit) => {
    const path = url.replace('https://api.test', '')
    const method = init.method ?? 'GET'
    const body = init.body ? JSON.parse(String(init.body)) : undefined
    seen.push({ method, path, body })
    const route = routes[`${method} ${path}`] ?? routes[path]
    const out = route ? route(method, body) : { status: 404, body: { error: 'Introuvable' } }
    return new Response(out.body === undefined ? '' : JSON.stringify(out.body), { status: out.status })
  })
  const api = createApi({ fetch: fetchFake as unknown as typeof fetch, baseUrl: () => 'https://api.test', token: () => 'tok', events: new EventTarget() })
  return { api, seen }
}
