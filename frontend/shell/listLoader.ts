// One list loaded from the web service for the current sign-in: the latest
// load wins, an answer made with another token is dropped, a refused status
// keeps the old list, a network failure is logged. Never raises.
import { shallowRef, type ShallowRef } from 'vue'
import type { Api } from './api'

export interface ListLoader<T> {
  items: ShallowRef<T[]>
  loading: ShallowRef<boolean>
  loaded: ShallowRef<boolean>
  load(): Promise<void>
  reset(): void
}

export function createListLoader<T>(
  client: Api, token: () => string | null, path: string, what: string,
  read: (raw: unknown) => T[] | null,
): ListLoader<T> {
  const items = shallowRef<T[]>([])
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  let generation = 0

  async function load(): Promise<void> {
    const mine = ++generation
    const tok = token() || null
    loading.value = true
    try {
      const res = await client.apiFetch(path)
      if (mine !== generation || client.tokenOf(res) !== tok || (token() || null) !== tok) return
      if (!res.ok) return
      const list = read(await res.json())
      if (mine !== generation) return
      if (!list) throw new Error('réponse inattendue')
      items.value = list
      loaded.value = true
    } catch (e) {
      console.error(`${what} error:`, e)
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  function reset(): void {
    generation++
    items.value = []
    loaded.value = false
    loading.value = false
  }

  return { items, loading, loaded, load, reset }
}

export const arrayOf = (raw: unknown, key?: string): unknown[] | null => {
  if (Array.isArray(raw)) return raw
  const inner = key && raw && typeof raw === 'object' ? (raw as Record<string, unknown>)[key] : undefined
  return Array.isArray(inner) ? inner : null
}
