// An in-memory host for tests: commands and services are plain functions,
// events are sent with `emit`, every call is recorded.
import type { Host } from './host'

type Handler = (args: Record<string, unknown>) => unknown

export interface FakeHostOptions {
  isDesktop?: boolean
  apiBase?: string
  commands?: Record<string, Handler>
  services?: Record<string, Handler>
}

export interface FakeHost extends Host {
  calls: { kind: 'invoke' | 'service'; name: string; args: Record<string, unknown> }[]
  secrets: Map<string, string>
  store: Map<string, unknown>
  saves: number
  commands: Record<string, Handler>
  services: Record<string, Handler>
  emit(event: string, payload: unknown): void
  /** What the window would wait for before it closes, as the desktop host runs it. */
  close(): Promise<void>
}

export function createFakeHost(opts: FakeHostOptions = {}): FakeHost {
  const listeners = new Map<string, Set<(p: unknown) => void>>()
  const closing = new Set<() => unknown>()
  const fake: FakeHost = {
    isDesktop: opts.isDesktop ?? true,
    apiBase: (opts.apiBase ?? 'https://api.test').replace(/\/+$/, ''),
    calls: [],
    secrets: new Map(),
    store: new Map(),
    saves: 0,
    commands: { ...(opts.commands ?? {}) },
    services: {
      'secret.get': ({ key }) => fake.secrets.get(String(key)) ?? null,
      'secret.set': ({ key, value }) => void fake.secrets.set(String(key), String(value)),
      'secret.delete': ({ key }) => void fake.secrets.delete(String(key)),
      'store.get': ({ key }) => (fake.store.has(String(key)) ? fake.store.get(String(key)) : null),
      'store.set': ({ key, value }) => void fake.store.set(String(key), value),
      'store.delete': ({ key }) => void fake.store.delete(String(key)),
      'store.save': () => void fake.saves++,
      'fs.exists': () => false,
      'app.version': () => '0.2.1',
      ...(opts.services ?? {}),
    },
    async invoke<T>(name: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ kind: 'invoke', name, args })
      const fn = fake.commands[name]
      if (!fn) throw `Command ${name} not found`
      try {
        return (await fn(args)) as T
      } catch (e) {
        throw e instanceof Error ? e.message : String(e)
      }
    },
    async service<T>(name: string, args: Record<string, unknown> = {}) {
      fake.calls.push({ kind: 'service', name, args })
      const fn = fake.services[name]
      if (!fn) throw `service ${name} not allowed`
      try {
        return (await fn(args)) as T
      } catch (e) {
        throw e instanceof Error ? e.message : String(e)
      }
    },
    listen(event, handler) {
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler)
      return () => void set!.delete(handler)
    },
    beforeClose(handler) {
      closing.add(handler)
      return () => void closing.delete(handler)
    },
    async close() {
      await Promise.allSettled([...closing].map(async (h) => h()))
    },
    localFileUrl: (path) => `vantel2-file://localhost${encodeURI(path)}`,
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h(payload)
    },
  }
  return fake
}
