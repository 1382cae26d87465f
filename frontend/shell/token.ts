// The token slot: the bearer token of the current sign-in, filled once from
// the token store when the interface loads and then changed only through
// `setToken` / `clearToken`, which keep the slot and the store in step.
// Desktop window: the platform credential store through the host; plain
// browser: the page's local storage. The token never lands in local storage
// inside the desktop window.
import { shallowRef, type Ref } from 'vue'
import { host, type Host } from './host'

export const TOKEN_KEY = 'vantel2-token'

export interface TokenBackend {
  read(): Promise<string | null>
  write(token: string): Promise<void>
  remove(): Promise<void>
}

export function credentialBackend(h: Host): TokenBackend {
  return {
    read: async () => {
      const v = await h.service<unknown>('secret.get', { key: TOKEN_KEY })
      return typeof v === 'string' && v !== '' ? v : null
    },
    write: async (token) => void (await h.service('secret.set', { key: TOKEN_KEY, value: token })),
    remove: async () => void (await h.service('secret.delete', { key: TOKEN_KEY })),
  }
}

export function localStorageBackend(storage: Storage): TokenBackend {
  return {
    read: async () => storage.getItem(TOKEN_KEY) || null,
    write: async (token) => storage.setItem(TOKEN_KEY, token),
    remove: async () => storage.removeItem(TOKEN_KEY),
  }
}

export interface TokenSlot {
  token: Readonly<Ref<string | null>>
  current(): string | null
  load(): Promise<void>
  set(token: string): void
  clear(): void
}

export function createTokenSlot(backend: TokenBackend): TokenSlot {
  const token = shallowRef<string | null>(null)
  // Writes reach the store in call order, so a quick sign-out after a
  // sign-in never leaves the old token behind.
  let chain: Promise<void> = Promise.resolve()
  const queue = (op: () => Promise<void>) => {
    chain = chain.then(op).catch((e) => console.error('token store error:', e))
  }
  return {
    token,
    current: () => token.value,
    async load() {
      try {
        token.value = await backend.read()
      } catch (e) {
        console.error('token store error:', e)
        token.value = null
      }
    },
    set(value: string) {
      token.value = value
      queue(() => backend.write(value))
    },
    clear() {
      token.value = null
      queue(() => backend.remove())
    },
  }
}

let slot: TokenSlot | null = null

export function tokenSlot(): TokenSlot {
  if (!slot) {
    const h = host()
    slot = createTokenSlot(h.isDesktop ? credentialBackend(h) : localStorageBackend(window.localStorage))
  }
  return slot
}

/** Replaces the token slot (tests). */
export function setTokenSlot(s: TokenSlot | null): void {
  slot = s
}
