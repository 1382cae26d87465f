// Cover images per session: the service's thumbnail addresses, or the local
// thumb.jpg of the library folder when it exists in the desktop window.
import { shallowRef } from 'vue'
import { api, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { CoverRecord } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { useStorage } from '../../shell/useStorage'
import { joinAccount } from '../../shell/account'

export const DEFAULT_COVER_COUNT = 4

export interface CoversDeps {
  api: Api
  host: Host
  token: () => string | null
  libraryRoot: () => Promise<string>
}

// A media id is one folder name of the library: anything else (a slash, dots)
// never becomes a path.
const MEDIA_ID = /^[A-Za-z0-9_-]+$/

export function createCoversStore(deps: CoversDeps) {
  const covers = shallowRef<Record<string, string[]>>({})
  const loading = shallowRef(false)
  // Fetches are not serialised; only the latest one started may write the
  // map, so a slower, older answer never replaces fresher covers.
  let generation = 0

  async function localOr(root: string, c: CoverRecord): Promise<string> {
    const remote = typeof c?.thumbUrl === 'string' ? c.thumbUrl : ''
    const id = typeof c?.id === 'string' ? c.id : String(c?.id ?? '')
    if (!deps.host.isDesktop || !root || !MEDIA_ID.test(id)) return remote
    const path = `${root.replace(/\/+$/, '')}/${id.toLowerCase()}/thumb.jpg`
    try {
      if (await deps.host.service<boolean>('fs.exists', { path })) return deps.host.localFileUrl(path)
    } catch {
      /* outside the file scopes: the service's address */
    }
    return remote
  }

  async function fetchCovers(count: number = DEFAULT_COVER_COUNT): Promise<void> {
    const mine = ++generation
    const tok = deps.token() || null
    loading.value = true
    try {
      const res = await deps.api.apiFetch(`/api/sessions/covers?count=${encodeURIComponent(String(count))}`)
      if (mine !== generation || deps.api.tokenOf(res) !== tok || !res.ok) return
      const body = (await res.json()) as { covers?: Record<string, CoverRecord[]> } | null
      const root = deps.host.isDesktop ? await deps.libraryRoot().catch(() => '') : ''
      const out: Record<string, string[]> = {}
      const answered = body?.covers && typeof body.covers === 'object' ? body.covers : {}
      for (const [sid, list] of Object.entries(answered)) {
        if (!Array.isArray(list)) continue
        const urls = await Promise.all(list.map((c) => localOr(root, c)))
        out[sid] = urls.filter((u) => u !== '')
      }
      if (mine === generation && (deps.token() || null) === tok) covers.value = out
    } catch (e) {
      console.error('fetchCovers error:', e)
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  const coversFor = (sessionId: string): string[] => covers.value[sessionId] ?? []

  function reset(): void {
    generation++
    covers.value = {}
    loading.value = false
  }

  return { covers, loading, fetchCovers, coversFor, reset }
}

export type CoversStore = ReturnType<typeof createCoversStore>
let instance: CoversStore | null = null
export const useCovers = (): CoversStore =>
  (instance ??= createCoversStore({
    api: api(), host: host(), token: () => tokenSlot().current(), libraryRoot: () => useStorage().cacheDir(),
  }))

joinAccount({
  name: 'covers',
  reset: { order: 80, store: useCovers },
  load: { after: 'sessions', run: () => useCovers().fetchCovers(DEFAULT_COVER_COUNT) },
})
