// Payment collection: the connected payment account's state, and the start
// of its onboarding on the payment provider's page (the system browser in
// the desktop window, a new tab in a plain browser).
import { shallowRef } from 'vue'
import { api, readError, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { ConnectStatus } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { joinAccount } from '../../shell/account'

export const STATUS_UNAVAILABLE = 'Statut indisponible'
const ONBOARDING_FAILED = 'Impossible de démarrer la configuration de l’encaissement'

export interface ConnectDeps {
  api: Api
  host: Host
  token: () => string | null
  /** Opens an address in a new tab (plain browser). */
  openTab: (url: string) => void
}

export function createConnectStore(deps: ConnectDeps) {
  const status = shallowRef<ConnectStatus | null>(null)
  const loading = shallowRef(false)
  const error = shallowRef('')
  let generation = 0

  async function fetchStatus(): Promise<void> {
    const mine = ++generation
    const tok = deps.token() || null
    loading.value = true
    error.value = ''
    try {
      const res = await deps.api.apiFetch('/api/connect/status')
      if (mine !== generation || deps.api.tokenOf(res) !== tok) return
      if (!res.ok) {
        error.value = STATUS_UNAVAILABLE
        return
      }
      const body = (await res.json()) as ConnectStatus
      if (mine !== generation) return
      if (!body || typeof body !== 'object') throw new Error('réponse inattendue')
      status.value = body
    } catch (e) {
      console.error('fetchStatus error:', e)
      if (mine === generation) error.value = STATUS_UNAVAILABLE
    } finally {
      if (mine === generation) loading.value = false
    }
  }

  async function startOnboarding(): Promise<void> {
    error.value = ''
    const res = await deps.api.apiFetch('/api/connect/onboard', { method: 'POST' })
    if (!res.ok) throw new Error(await readError(res, ONBOARDING_FAILED))
    const body = (await res.json()) as { url?: unknown }
    // Only a web address is opened: the answer names the provider's page.
    const url = typeof body?.url === 'string' && /^https?:\/\//i.test(body.url) ? body.url : null
    if (!url) throw new Error(ONBOARDING_FAILED)
    if (deps.host.isDesktop) await deps.host.service('opener.open', { url })
    else deps.openTab(url)
  }

  function reset(): void {
    generation++
    status.value = null
    loading.value = false
    error.value = ''
  }

  return { status, loading, error, fetchStatus, startOnboarding, reset }
}

export type ConnectStore = ReturnType<typeof createConnectStore>
let instance: ConnectStore | null = null
export const useConnect = (): ConnectStore =>
  (instance ??= createConnectStore({
    api: api(), host: host(), token: () => tokenSlot().current(),
    openTab: (url) => void window.open(url, '_blank', 'noopener'),
  }))

joinAccount({ name: 'connect', reset: { order: 160, store: useConnect } })
