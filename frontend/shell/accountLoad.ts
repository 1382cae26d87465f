// What the frame loads after every sign-in, all at once without waiting.
import { useDestinations } from '../cloud/useDestinations'
import { useClients } from '../screens/clients/useClients'
import { useDeliveries } from '../screens/deliveries/useDeliveries'
import { useCovers } from '../screens/library/useCovers'
import { useAuth } from './useAuth'
import { useSessions } from './useSessions'
import { useStorage } from './useStorage'

export const COVERS_PER_SESSION = 4

export interface AccountLoadDeps {
  fetchUser(): Promise<void>
  fetchSessions(): Promise<void>
  fetchCovers(count: number): Promise<void>
  initDestinations(): Promise<void>
  loadStorage(): Promise<void>
  fetchClients(): Promise<void>
  fetchDeliveries(): Promise<void>
}

/** Starts every load; answers when all have settled (nobody needs to wait). */
export function loadAccount(d: AccountLoadDeps): Promise<unknown> {
  const quiet = (p: Promise<unknown>) => p.catch((e) => console.error('account load error:', e))
  return Promise.all([
    quiet(d.fetchUser()),
    quiet(d.fetchSessions().then(() => d.fetchCovers(COVERS_PER_SESSION))),
    quiet(d.initDestinations()),
    quiet(d.loadStorage()),
    quiet(d.fetchClients()),
    quiet(d.fetchDeliveries()),
  ])
}

export function accountLoadDeps(): AccountLoadDeps {
  return {
    fetchUser: () => useAuth().fetchUser(),
    fetchSessions: () => useSessions().fetchSessions(),
    fetchCovers: (n) => useCovers().fetchCovers(n),
    initDestinations: () => useDestinations().init(),
    loadStorage: () => useStorage().load(),
    fetchClients: () => useClients().fetchClients(),
    fetchDeliveries: () => useDeliveries().fetchAll(),
  }
}
