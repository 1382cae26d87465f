// The account's clients: the list (latest load wins, see listLoader), and
// the writes, each followed by a fresh list.
import { api, readError, seg, type Api } from '../../shell/api'
import { arrayOf, createListLoader } from '../../shell/listLoader'
import type { Client, ClientBody } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { joinAccount } from '../../shell/account'

const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null)

/** A listed client: `session_count` a number (0 when missing or not numeric), other fields kept. */
export function readClient(r: Record<string, unknown>): Client {
  const n = typeof r.session_count === 'number' ? r.session_count
    : typeof r.session_count === 'string' && r.session_count.trim() !== '' ? Number(r.session_count) : NaN
  return {
    ...(r as unknown as Client),
    id: String(r.id),
    name: typeof r.name === 'string' ? r.name : String(r.name ?? ''),
    email: textOrNull(r.email),
    phone: textOrNull(r.phone),
    notes: textOrNull(r.notes),
    session_count: Number.isFinite(n) ? n : 0,
  }
}

export function createClientsStore(deps: { api: Api; token: () => string | null }) {
  const list = createListLoader<Client>(deps.api, deps.token, '/api/clients', 'fetchClients', (raw) => {
    const rows = arrayOf(raw, 'clients')
    return rows && (rows as Record<string, unknown>[]).filter((r) => r && typeof r === 'object').map(readClient)
  })

  /** Loads the list unless it is loaded or a load runs. */
  async function ensureLoaded(): Promise<void> {
    if (!list.loaded.value && !list.loading.value) await list.load()
  }

  async function write(path: string, method: string, fallback: string, body?: ClientBody): Promise<Response> {
    const res = await deps.api.apiFetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    if (!res.ok) throw new Error(await readError(res, fallback))
    return res
  }

  /** Answers the new client's id, once the list holds it. */
  async function createClient(body: ClientBody): Promise<string> {
    const res = await write('/api/clients', 'POST', 'Création impossible', body)
    let id: unknown
    try {
      id = ((await res.json()) as { id?: unknown } | null)?.id
    } catch {
      id = undefined
    }
    if (typeof id !== 'string' && typeof id !== 'number') throw new Error('Création impossible')
    await list.load()
    return String(id)
  }

  async function updateClient(id: string, body: ClientBody): Promise<void> {
    await write(`/api/clients/${seg(id)}`, 'PUT', 'Modification impossible', body)
    await list.load()
  }

  async function removeClient(id: string): Promise<void> {
    await write(`/api/clients/${seg(id)}`, 'DELETE', 'Suppression impossible')
    await list.load()
  }

  return {
    clients: list.items, loading: list.loading, loaded: list.loaded,
    fetchClients: list.load, ensureLoaded, createClient, updateClient, removeClient, reset: list.reset,
  }
}

export type ClientsStore = ReturnType<typeof createClientsStore>
let instance: ClientsStore | null = null
export const useClients = (): ClientsStore =>
  (instance ??= createClientsStore({ api: api(), token: () => tokenSlot().current() }))

joinAccount({
  name: 'clients',
  reset: { order: 20, store: useClients },
  load: { order: 50, run: () => useClients().fetchClients() },
})
