// The site editor's store: the account's site document with its publication
// state, its structural edits (`siteStructure.ts`), the automatic save, the
// inbox of contact messages, the photo picker's requests and the addresses of
// the photos the document shows.
//
// Saves run one at a time: while a PUT is in flight, a save asked meanwhile
// waits for it and then sends the document as it is at that moment; every
// caller asking during the wait shares that one save. So the document stored
// last is always the latest one edited.
//
// Every answer is checked against the generation it was asked in: `reset`
// (sign-out) starts a new one, so a late answer of the previous account
// changes nothing and the next account starts with a fresh save chain.
//
// What is typed in the last 800 ms is not lost when the page goes: the
// store's `leaving` work is saved before the desktop window closes, and
// sent with a keep-alive request when a browser page is hidden (see
// shell/leaving.ts).
import { computed, ref, shallowRef } from 'vue'
import { api, KEEPALIVE_MAX_BYTES, readError, seg, type Api, type ApiInit } from '../../shell/api'
import { bodyBytes, guardLeaving, type UnsavedWork } from '../../shell/leaving'
import { readFlag } from '../../shell/read'
import { usePhotoLookup } from '../deliveries/usePhotoLookup'
import type { ContactMessage, PhotoRef, SiteBlock, SiteDocument, SitePage } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { useAuth } from '../../shell/useAuth'
import { useSessions } from '../../shell/useSessions'
import { buildStarterSite, collectPhotoRefs, defaultSource, type ModelSource } from './siteModel'
import { createSiteStructure } from './siteStructure'
import { joinAccount } from '../../shell/account'

export const SAVE_DELAY_MS = 800
export const SAVED_SHOWN_MS = 1800
export const URL_TTL_MS = 12 * 60 * 1000
export const STARTER_COVERS = 6

export type SaveState = 'idle' | 'saving' | 'saved' | 'error'
export type PanelTab = 'auto' | 'design' | 'settings'
export type PreviewDevice = 'desktop' | 'tablet' | 'mobile'

export const SAVE_BEFORE_PUBLISH_FAILED = 'Sauvegarde impossible — publication annulée. Vérifiez la connexion et réessayez.'

export interface SiteUser {
  name?: string | null
  email?: string | null
  slug?: string | null
}

export interface SiteDeps {
  api: Api
  token: () => string | null
  /** The signed-in user, or null while none is read. */
  user: () => SiteUser | null
  fetchUser: () => Promise<void>
  /** The ids of the session list held by the interface, in its order. */
  sessionIds: () => string[]
  source?: ModelSource
  /** The media records of the document's photos, for their proportions (the photo lookup). */
  records?: { ensure(ids: readonly string[]): Promise<void>; photoOf(id: string): { width?: number | null; height?: number | null } | null }
}

interface CachedUrls {
  thumb: string
  web: string
  expiresAt: number
}

interface UrlsEntry {
  thumbUrl?: unknown
  previewUrl?: unknown
  webUrl?: unknown
}

interface SaveOutcome {
  ok: boolean
  /** The edit count of the body sent. */
  stamp: number
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')

export function createSiteStore(deps: SiteDeps) {
  const { api: client } = deps
  const src = deps.source ?? defaultSource

  const config = ref<SiteDocument | null>(null)
  const isPublished = shallowRef(false)
  const publishedAt = shallowRef<string | null>(null)
  const customDomain = shallowRef<string | null>(null)
  const isDirty = shallowRef(false)
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  const saveState = shallowRef<SaveState>('idle')
  const selectedPageId = shallowRef<string | null>(null)
  const selectedBlockId = shallowRef<string | null>(null)
  const panelTab = shallowRef<PanelTab>('auto')
  const device = shallowRef<PreviewDevice>('desktop')
  const pickerOpen = shallowRef(false)
  const pickerMulti = shallowRef(false)
  const messages = shallowRef<ContactMessage[]>([])
  const unreadMessages = shallowRef(0)
  const urlCache = shallowRef<Readonly<Record<string, CachedUrls>>>({})

  let generation = 0
  let saveTimer: ReturnType<typeof setTimeout> | null = null
  let savedTimer: ReturnType<typeof setTimeout> | null = null
  let pendingPick: ((refs: PhotoRef[] | null) => void) | null = null
  let fetchingUrls = new Set<string>()
  // Counts the edits; a save knows which edits its body holds, and the
  // service holds the document of the edit count `confirmed`.
  let edits = 0
  let confirmed = 0
  let running: Promise<SaveOutcome> | null = null
  let waiting: Promise<SaveOutcome> | null = null

  const structure = createSiteStructure({ config, selectedPageId, selectedBlockId, panelTab, src, touch })
  const { pages } = structure

  const currentPage = computed<SitePage | null>(() => {
    const list = pages()
    return list.find((p) => p.id === selectedPageId.value) ?? list[0] ?? null
  })
  const selectedBlock = computed<SiteBlock | null>(() => {
    const page = currentPage.value
    if (!page || !Array.isArray(page.blocks)) return null
    return page.blocks.find((b) => b.id === selectedBlockId.value) ?? null
  })
  const accountSlug = computed(() => text(deps.user()?.slug))

  const nowIso = () => new Date(src.now()).toISOString()

  function clearSaveTimer() {
    if (saveTimer !== null) clearTimeout(saveTimer)
    saveTimer = null
  }
  function clearSavedTimer() {
    if (savedTimer !== null) clearTimeout(savedTimer)
    savedTimer = null
  }

  // ---- saving -------------------------------------------------------------

  function touch(): void {
    if (!config.value) return
    edits++
    isDirty.value = isPublished.value
    saveState.value = 'saving'
    clearSavedTimer()
    clearSaveTimer()
    saveTimer = setTimeout(() => {
      saveTimer = null
      void save()
    }, SAVE_DELAY_MS)
  }

  /** The body of a save: the document as it is now. */
  const documentBody = () => JSON.stringify({ config: config.value })

  function put(): Promise<SaveOutcome> {
    const mine = generation
    const stamp = edits
    clearSaveTimer()
    // The body is the document as it is when the request starts.
    const body = documentBody()
    saveState.value = 'saving'
    const p = (async (): Promise<SaveOutcome> => {
      try {
        const res = await client.apiFetch('/api/site', { method: 'PUT', body })
        if (mine !== generation) return { ok: false, stamp }
        if (!res.ok) throw new Error(await readError(res, 'Sauvegarde impossible'))
        if (mine !== generation) return { ok: false, stamp }
        confirmed = Math.max(confirmed, stamp)
        if (edits === stamp) {
          saveState.value = 'saved'
          clearSavedTimer()
          savedTimer = setTimeout(() => {
            savedTimer = null
            if (saveState.value === 'saved') saveState.value = 'idle'
          }, SAVED_SHOWN_MS)
        }
        return { ok: true, stamp }
      } catch (e) {
        if (mine !== generation) return { ok: false, stamp }
        console.error('useSite.save error:', e)
        saveState.value = 'error'
        return { ok: false, stamp }
      }
    })()
    running = p
    void p.finally(() => {
      if (running === p) running = null
    })
    return p
  }

  function save(): Promise<SaveOutcome> {
    if (!config.value) return Promise.resolve({ ok: false, stamp: edits })
    clearSaveTimer()
    if (!running) return put()
    if (!waiting) {
      const mine = generation
      const w: Promise<SaveOutcome> = running.then(() => {
        if (mine !== generation) return { ok: false, stamp: edits }
        if (waiting === w) waiting = null
        if (!config.value) return { ok: false, stamp: edits }
        return put()
      })
      waiting = w
    }
    return waiting
  }

  /** Saves at once (after the save in flight, if any); true when saved. */
  const saveNow = async (): Promise<boolean> => (await save()).ok

  /** An edit is not on the service yet: due, waiting for the save in flight, in flight, or refused. */
  const unsaved = (): boolean =>
    config.value !== null && (saveTimer !== null || running !== null || waiting !== null || edits !== confirmed)

  /** What the page does with the document when it goes away. */
  const leaving: UnsavedWork = {
    unsaved,
    save: saveNow,
    fitsKeepAlive: () => config.value !== null && bodyBytes(documentBody()) <= KEEPALIVE_MAX_BYTES,
    sendKeepAlive() {
      if (!config.value) return
      clearSaveTimer()
      void client.apiFetch('/api/site', { method: 'PUT', body: documentBody(), keepalive: true })
        .catch((e) => console.error('useSite.save error:', e))
    },
  }

  // ---- loading ------------------------------------------------------------

  async function fetchStarterCovers(mine: number): Promise<Record<string, { id: string }[]> | null> {
    try {
      const res = await client.apiFetch(`/api/sessions/covers?count=${STARTER_COVERS}`)
      if (mine !== generation || !res.ok) return null
      const body = (await res.json()) as { covers?: unknown }
      const covers = body?.covers
      return covers && typeof covers === 'object' && !Array.isArray(covers) ? (covers as Record<string, { id: string }[]>) : null
    } catch (e) {
      console.error('useSite covers error:', e)
      return null
    }
  }

  async function load(): Promise<void> {
    if (loading.value) return
    loading.value = true
    const mine = generation
    const tok = deps.token() || null
    try {
      const res = await client.apiFetch('/api/site')
      if (mine !== generation || client.tokenOf(res) !== tok) return
      if (!res.ok) {
        saveState.value = 'error'
        return
      }
      const state = (await res.json()) as Record<string, unknown>
      if (mine !== generation) return
      isPublished.value = readFlag(state?.isPublished)
      isDirty.value = readFlag(state?.isDirty)
      publishedAt.value = (state?.publishedAt ?? null) as string | null
      customDomain.value = (state?.customDomain ?? null) as string | null
      const unread = state?.unreadMessages
      unreadMessages.value = typeof unread === 'number' && Number.isFinite(unread) ? unread : 0
      const stored = state?.config
      if (stored && typeof stored === 'object') {
        config.value = stored as SiteDocument
        confirmed = edits
      } else {
        // The starter carries the account's name and e-mail: wait for the
        // user when the sign-in is known but the user not read yet.
        let user = deps.user()
        if (!user && tok) {
          await deps.fetchUser()
          if (mine !== generation) return
          user = deps.user()
        }
        if (!user) {
          saveState.value = 'error'
          return
        }
        const covers = await fetchStarterCovers(mine)
        if (mine !== generation) return
        config.value = buildStarterSite({ name: user.name, email: user.email, sessionIds: deps.sessionIds(), covers }, src)
        // The starter is not on the service until this save succeeds.
        edits++
        await saveNow()
        if (mine !== generation) return
      }
      if (!pages().some((p) => p.id === selectedPageId.value)) {
        selectedPageId.value = pages()[0]?.id ?? null
        selectedBlockId.value = null
      }
      if (config.value) void ensureUrls(collectPhotoRefs(config.value))
      loaded.value = true
    } catch (e) {
      if (mine !== generation) return
      console.error('useSite.load error:', e)
      saveState.value = 'error'
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  // ---- publication and domain ---------------------------------------------

  /**
   * A write of the operations that fail with a French text: the answer when
   * it succeeded, null when the account changed meanwhile; a refusal fails
   * with the service's text, else `fallback`, and so does a network failure.
   */
  async function write(mine: number, path: string, init: ApiInit, fallback: string): Promise<Response | null> {
    let res: Response
    try {
      res = await client.apiFetch(path, init)
    } catch {
      throw new Error(fallback)
    }
    if (mine !== generation) return null
    if (!res.ok) throw new Error(await readError(res, fallback))
    return mine === generation ? res : null
  }

  async function publish(): Promise<void> {
    const mine = generation
    const saved = await save()
    if (mine !== generation) return
    if (!saved.ok) throw new Error(SAVE_BEFORE_PUBLISH_FAILED)
    if (!(await write(mine, '/api/site/publish', { method: 'POST' }, 'Publication impossible'))) return
    isPublished.value = true
    // An edit typed while publishing is not online yet.
    isDirty.value = edits !== saved.stamp
    publishedAt.value = nowIso()
  }

  async function unpublish(): Promise<void> {
    if (!(await write(generation, '/api/site/unpublish', { method: 'POST' }, 'Dépublication impossible'))) return
    isPublished.value = false
    isDirty.value = false
  }

  async function saveDomain(typed: string): Promise<void> {
    const mine = generation
    const res = await write(mine, '/api/site/domain', { method: 'PUT', body: JSON.stringify({ customDomain: typed }) }, 'Domaine invalide')
    if (!res) return
    const body = (await res.json().catch(() => null)) as { customDomain?: unknown } | null
    if (mine !== generation) return
    customDomain.value = typeof body?.customDomain === 'string' ? body.customDomain : null
  }

  // ---- photos -------------------------------------------------------------

  function requestPhotos(multi: boolean): Promise<PhotoRef[] | null> {
    const previous = pendingPick
    pendingPick = null
    previous?.(null)
    pickerOpen.value = true
    pickerMulti.value = multi
    return new Promise((resolve) => {
      pendingPick = resolve
    })
  }

  function resolvePicker(refs: PhotoRef[] | null): void {
    pickerOpen.value = false
    const pending = pendingPick
    pendingPick = null
    pending?.(refs)
    if (refs && refs.length > 0) void ensureUrls(refs)
  }

  async function fetchSessionUrls(sessionId: string, mine: number): Promise<void> {
    fetchingUrls.add(sessionId)
    const marks = fetchingUrls
    try {
      const res = await client.apiFetch(`/api/photos/session/${seg(sessionId)}/urls`)
      if (mine !== generation || !res.ok) return
      const body = (await res.json()) as { urls?: Record<string, UrlsEntry> }
      if (mine !== generation) return
      const expiresAt = src.now() + URL_TTL_MS
      const next: Record<string, CachedUrls> = { ...urlCache.value }
      const urls = body?.urls && typeof body.urls === 'object' ? body.urls : {}
      for (const [id, u] of Object.entries(urls)) {
        next[id] = { thumb: text(u?.thumbUrl), web: text(u?.previewUrl) || text(u?.webUrl), expiresAt }
      }
      urlCache.value = next
    } catch (e) {
      if (mine === generation) console.error('useSite.ensureUrls error:', e)
    } finally {
      marks.delete(sessionId)
    }
  }

  /** Fetches the addresses of the photos not cached or stale, one call per session. */
  async function ensureUrls(refs: readonly PhotoRef[]): Promise<void> {
    const mine = generation
    const now = src.now()
    const due = new Set<string>()
    for (const r of refs) {
      if (!r || typeof r.photoId !== 'string' || typeof r.sessionId !== 'string') continue
      const cached = urlCache.value[r.photoId]
      if (cached && cached.expiresAt >= now) continue
      if (!fetchingUrls.has(r.sessionId)) due.add(r.sessionId)
    }
    await Promise.all([...due].map((sid) => fetchSessionUrls(sid, mine)).concat(ensureRecords(refs)))
  }

  async function ensureRecords(refs: readonly PhotoRef[]): Promise<void> {
    const ids = refs.filter((r) => typeof r?.photoId === 'string').map((r) => r.photoId)
    if (!deps.records || ids.length === 0) return
    try {
      await deps.records.ensure(ids)
    } catch (e) {
      console.error('useSite.ensureUrls records error:', e)
    }
  }

  /**
   * A photo's pixel size from its media record, null while unknown: the
   * preview gives each image these proportions before it loads, so columns
   * are balanced on the photos' real heights, not on empty images.
   */
  function sizeOf(r: PhotoRef | null | undefined): { width: number; height: number } | null {
    const p = r && deps.records ? deps.records.photoOf(r.photoId) : null
    const width = Number(p?.width)
    const height = Number(p?.height)
    return width > 0 && height > 0 ? { width, height } : null
  }

  function srcOf(r: PhotoRef | null | undefined): { thumb: string; web: string } {
    const cached = r ? urlCache.value[r.photoId] : undefined
    return cached ? { thumb: cached.thumb, web: cached.web } : { thumb: '', web: '' }
  }

  // ---- messages -----------------------------------------------------------

  async function fetchMessages(): Promise<void> {
    const mine = generation
    let list: unknown
    try {
      const res = await client.apiFetch('/api/site/messages')
      if (mine !== generation) return
      if (!res.ok) throw new Error()
      list = await res.json()
    } catch {
      if (mine !== generation) return
      throw new Error('Messages indisponibles')
    }
    if (mine !== generation) return
    if (!Array.isArray(list)) throw new Error('Messages indisponibles')
    messages.value = list as ContactMessage[]
    unreadMessages.value = messages.value.filter((m) => !m.read_at).length
  }

  async function markMessageRead(id: string): Promise<void> {
    const mine = generation
    if (!messages.value.some((m) => m.id === id && !m.read_at)) return
    try {
      const res = await client.apiFetch(`/api/site/messages/${seg(id)}/read`, { method: 'PUT' })
      if (mine !== generation || !res.ok) return
    } catch {
      return
    }
    // Another call may have marked it meanwhile.
    if (!messages.value.some((m) => m.id === id && !m.read_at)) return
    const at = nowIso()
    messages.value = messages.value.map((m) => (m.id === id ? { ...m, read_at: at } : m))
    unreadMessages.value = Math.max(0, unreadMessages.value - 1)
  }

  async function removeMessage(id: string): Promise<void> {
    if (!(await write(generation, `/api/site/messages/${seg(id)}`, { method: 'DELETE' }, 'Suppression impossible'))) return
    const gone = messages.value.find((m) => m.id === id)
    if (!gone) return
    messages.value = messages.value.filter((m) => m.id !== id)
    if (!gone.read_at) unreadMessages.value = Math.max(0, unreadMessages.value - 1)
  }

  // ---- sign-out -----------------------------------------------------------

  /** Forgets everything of the account; late answers of its requests change nothing. */
  function reset(): void {
    generation++
    clearSaveTimer()
    clearSavedTimer()
    running = null
    waiting = null
    confirmed = edits
    const pending = pendingPick
    pendingPick = null
    pending?.(null)
    pickerOpen.value = false
    pickerMulti.value = false
    fetchingUrls = new Set()
    config.value = null
    loaded.value = false
    loading.value = false
    selectedPageId.value = null
    selectedBlockId.value = null
    panelTab.value = 'auto'
    urlCache.value = {}
    messages.value = []
    unreadMessages.value = 0
    isPublished.value = false
    publishedAt.value = null
    customDomain.value = null
    isDirty.value = false
    saveState.value = 'idle'
  }

  const { selectPage, selectBlock, addPage, renamePage, setPageSlug, movePage, movePageTo, togglePageNav, setHomePage } = structure
  const { removePage, duplicatePage, addBlock, removeBlock, moveBlock, moveBlockTo, duplicateBlock } = structure
  return {
    config, isPublished, publishedAt, customDomain, isDirty, loading, loaded, saveState,
    selectedPageId, selectedBlockId, panelTab, device, pickerOpen, pickerMulti, messages, unreadMessages,
    currentPage, selectedBlock, accountSlug,
    load, touch, saveNow, unsaved, leaving, publish, unpublish, saveDomain, reset,
    selectPage, selectBlock,
    addPage, renamePage, setPageSlug, movePage, movePageTo, togglePageNav, setHomePage, removePage, duplicatePage,
    addBlock, removeBlock, moveBlock, moveBlockTo, duplicateBlock,
    requestPhotos, resolvePicker, ensureUrls, srcOf, sizeOf,
    fetchMessages, markMessageRead, removeMessage,
  }
}

export type SiteStore = ReturnType<typeof createSiteStore>
let instance: SiteStore | null = null
export function useSite(): SiteStore {
  if (!instance) {
    instance = createSiteStore({
      api: api(),
      token: () => tokenSlot().current(),
      user: () => useAuth().user.value,
      fetchUser: () => useAuth().fetchUser(),
      sessionIds: () => useSessions().sessions.value.map((s) => s.id),
      records: usePhotoLookup(),
    })
    // The store lives as long as the page: so does its guard.
    guardLeaving(instance.leaving)
  }
  return instance
}

joinAccount({ name: 'site', reset: { order: 70, store: useSite } })
