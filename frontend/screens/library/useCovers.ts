// Cover images per session: the service's thumbnail addresses, or the local
// thumb.jpg of the library folder when it exists in the desktop window.
import { shallowRef } from 'vue'
import { api, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { CoverRecord } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { useStorage } from '../../shell/useStorage'

export interface CoversDeps {
  api: Api
  host: Host
  token: () => string | null
  libraryRoot: () => Promise<string>
}

export function createCoversStore(deps: CoversDeps) {
  const covers = shallowRef<Record<string, string[]>>({})
  let generation = 0

  async function localOr(root: string, c: CoverRecord): Promise<string> {
    if (!deps.host.isDesktop || !root || !/^[A-Za-z0-9_-]+$/.test(c.id)) return c.thumbUrl
    const path = `${root.replace(/\/+$/, '')}/${c.id.toLowerCase()}/thumb.jpg`
    try {
      if (await deps.host.service<boolean>('fs.exists', { path })) return deps.host.localFileUrl(path)
    } catch {
      /* outside the file scopes: the service's address */
    }
    return c.thumbUrl
  }

  async function fetchCovers(count: number): Promise<void> {
    const mine = ++generation
    const tok = deps.token() || null
    try {
      const res = await deps.api.apiFetch(`/api/sessions/covers?count=${encodeURIComponent(String(count))}`)
      if (mine !== generation || deps.api.tokenOf(res) !== tok || !res.ok) return
      const body = (await res.json()) as { covers?: Record<string, CoverRecord[]> }
      const root = deps.host.isDesktop ? await deps.libraryRoot().catch(() => '') : ''
      const out: Record<string, string[]> = {}
      for (const [sid, list] of Object.entries(body?.covers ?? {})) {
        if (Array.isArray(list)) out[sid] = await Promise.all(list.map((c) => localOr(root, c)))
      }
      if (mine === generation && (deps.token() || null) === tok) covers.value = out
    } catch (e) {
      console.error('fetchCovers error:', e)
    }
  }

  const coversFor = (sessionId: string): string[] => covers.value[sessionId] ?? []

  function reset(): void {
    generation++
    covers.value = {}
  }

  return { covers, fetchCovers, coversFor, reset }
}

export type CoversStore = ReturnType<typeof createCoversStore>
let instance: CoversStore | null = null
export const useCovers = (): CoversStore =>
  (instance ??= createCoversStore({
    api: api(), host: host(), token: () => tokenSlot().current(), libraryRoot: () => useStorage().cacheDir(),
  }))
