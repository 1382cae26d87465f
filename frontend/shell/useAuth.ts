// The signed-in account: the bearer token (through the token slot), the user
// record, the three ways of signing in and the one way of signing out.
import { computed, shallowRef } from 'vue'
import { api, readError, UNAUTHORIZED_EVENT, type Api } from './api'
import { host, type Host } from './host'
import type { User, WatermarkConfig } from './records'
import { tokenSlot, type TokenSlot } from './token'
import { joinAccount } from './account'

export const DEEP_LINK_PREFIX = 'vantel2://auth'
export const DEEP_LINK_EVENT = 'host:deep-link'
/** How long after opening the sign-in page a deep link is accepted. */
export const DEEP_LINK_WINDOW_MS = 10 * 60 * 1000

export type AuthUser = Omit<User, 'watermark_config'> & { watermark_config: WatermarkConfig | null }

/** The user as the interface keeps it: `watermark_config` sent as JSON text becomes its object, or null. */
export function readUser(raw: Record<string, unknown>): AuthUser {
  let wm = raw.watermark_config
  if (typeof wm === 'string') {
    try {
      wm = JSON.parse(wm)
    } catch {
      wm = null
    }
  }
  return { ...(raw as unknown as User), watermark_config: (wm ?? null) as WatermarkConfig | null }
}

/** Initials of the user menu: first letters of the first two words, or "?". */
export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean)
  const out = ((words[0]?.[0] ?? '') + (words[1]?.[0] ?? '')).toUpperCase()
  return out === '' ? '?' : out
}

/** The token of a sign-in link, or null when the link is not one. */
export function deepLinkToken(url: unknown): string | null {
  if (typeof url !== 'string' || !url.startsWith(DEEP_LINK_PREFIX)) return null
  const rest = url.slice(DEEP_LINK_PREFIX.length)
  if (rest !== '' && !/^[/?#]/.test(rest)) return null
  try {
    const token = new URL(url).searchParams.get('token')
    return token ? token : null
  } catch {
    return null
  }
}

export interface AuthDeps {
  api: Api
  host: Host
  slot: TokenSlot
  events: EventTarget
  now?: () => number
  /** Runs at every end of a sign-in, before the token is dropped. */
  onSignOut?: () => void
}

export function createAuthStore(deps: AuthDeps) {
  const { api: client, host: h, slot } = deps
  const now = deps.now ?? (() => Date.now())
  const user = shallowRef<AuthUser | null>(null)
  const token = slot.token
  const isLoggedIn = computed(() => typeof token.value === 'string' && token.value !== '')
  // When the sign-in page was last opened in this run; a deep link is only
  // taken shortly after, so a link opened by any page cannot sign someone in.
  let loginOpenedAt: number | null = null
  let deepLinkOff: (() => void) | null = null

  const current = () => slot.current() || null

  function setToken(value: string): void {
    slot.set(value)
  }

  function logout(): void {
    try {
      deps.onSignOut?.()
    } catch (e) {
      console.error('sign-out reset error:', e)
    }
    slot.clear()
    user.value = null
  }

  async function fetchUser(): Promise<void> {
    const mine = current()
    if (!mine) return
    try {
      const res = await client.apiFetch('/api/auth/me')
      if (client.tokenOf(res) !== mine || current() !== mine) return
      if (res.ok) {
        const body = (await res.json()) as Record<string, unknown>
        if (current() === mine) user.value = readUser(body)
      } else if (res.status === 401 || res.status === 403) {
        console.warn('fetchUser: token rejected', res.status)
        logout()
      } else {
        console.warn('fetchUser failed (transient?):', res.status)
      }
    } catch (e) {
      console.error('fetchUser error:', e)
    }
  }

  async function loginWithPassword(email: string, password: string): Promise<void> {
    const res = await client.apiFetch('/api/auth/login', { method: 'POST', body: JSON.stringify({ email, password }) })
    if (!res.ok) throw new Error(await readError(res, 'Identifiants invalides'))
    const body = (await res.json()) as { token?: unknown }
    if (typeof body?.token !== 'string' || body.token === '') throw new Error('Identifiants invalides')
    setToken(body.token)
    await fetchUser()
  }

  async function openLoginInBrowser(): Promise<void> {
    await h.service('opener.open', { url: `${h.apiBase}/auth` })
    loginOpenedAt = now()
  }

  /** Signs in with a pasted code (the bearer token itself); false when empty. */
  function loginWithCode(code: string): boolean {
    const value = code.trim()
    if (value === '') return false
    setToken(value)
    void fetchUser()
    return true
  }

  function handleDeepLink(url: unknown): boolean {
    const value = deepLinkToken(url)
    if (!value || isLoggedIn.value) return false
    if (loginOpenedAt === null || now() - loginOpenedAt > DEEP_LINK_WINDOW_MS || now() < loginOpenedAt) return false
    loginOpenedAt = null
    setToken(value)
    void fetchUser()
    return true
  }

  function listenForDeepLink(): void {
    if (!h.isDesktop || deepLinkOff) return
    deepLinkOff = h.listen(DEEP_LINK_EVENT, (payload) => {
      handleDeepLink((payload as { url?: unknown } | null)?.url)
    })
  }

  async function updateProfile(patch: Record<string, unknown>): Promise<void> {
    const res = await client.apiFetch('/api/auth/me', { method: 'PUT', body: JSON.stringify(patch) })
    if (!res.ok) throw new Error(await readError(res, 'Mise à jour impossible'))
    await fetchUser()
  }

  /** The `vantel2:unauthorized` rule: a refused current token ends the sign-in. */
  function installUnauthorizedListener(): () => void {
    const listener = (ev: Event) => {
      const refused = (ev as CustomEvent<{ token?: string | null } | null>).detail?.token
      if (!current()) return
      if (refused && refused !== current()) return
      logout()
    }
    deps.events.addEventListener(UNAUTHORIZED_EVENT, listener)
    return () => deps.events.removeEventListener(UNAUTHORIZED_EVENT, listener)
  }

  return {
    user, token, isLoggedIn, isDesktop: h.isDesktop,
    openLoginInBrowser, loginWithPassword, loginWithCode, listenForDeepLink, handleDeepLink,
    fetchUser, updateProfile, setToken, logout, installUnauthorizedListener,
  }
}

export type AuthStore = ReturnType<typeof createAuthStore>

let instance: AuthStore | null = null
let signOutHook: (() => void) | null = null

/** What every end of a sign-in resets (set once by the frame). */
export function setSignOutHook(fn: (() => void) | null): void {
  signOutHook = fn
}

export const useAuth = (): AuthStore =>
  (instance ??= createAuthStore({
    api: api(), host: host(), slot: tokenSlot(), events: window, onSignOut: () => signOutHook?.(),
  }))

joinAccount({ name: 'user', load: { order: 10, run: () => useAuth().fetchUser() } })
