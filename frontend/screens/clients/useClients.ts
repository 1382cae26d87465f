// The account's clients (the least the frame needs: the list).
import { api, type Api } from '../../shell/api'
import { arrayOf, createListLoader } from '../../shell/listLoader'
import type { Client } from '../../shell/records'
import { tokenSlot } from '../../shell/token'

export function createClientsStore(deps: { api: Api; token: () => string | null }) {
  const list = createListLoader<Client>(deps.api, deps.token, '/api/clients', 'fetchClients', (raw) => {
    const rows = arrayOf(raw, 'clients')
    return rows && (rows as Record<string, unknown>[]).map((r) => ({
      ...(r as unknown as Client), id: String(r.id), email: typeof r.email === 'string' ? r.email : null,
    }))
  })
  return { clients: list.items, loading: list.loading, loaded: list.loaded, fetchClients: list.load, reset: list.reset }
}

export type ClientsStore = ReturnType<typeof createClientsStore>
let instance: ClientsStore | null = null
export const useClients = (): ClientsStore =>
  (instance ??= createClientsStore({ api: api(), token: () => tokenSlot().current() }))
