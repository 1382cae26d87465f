// The account's storage destinations (the least the frame needs: the list
// and the last connection test of each, for the sidebar's storage footer).
import { computed, shallowRef } from 'vue'
import { api, type Api } from '../shell/api'
import { host } from '../shell/host'
import { arrayOf, createListLoader } from '../shell/listLoader'
import { tokenSlot } from '../shell/token'

export interface Destination {
  id: string
  name: string
  endpoint: string
  bucket: string
  region: string | null
  access_key_id: string
  priority: number
  managed: boolean
  quota_bytes: number | null
  [key: string]: unknown
}

export interface DestinationStatus {
  state: 'testing' | 'connected' | 'error'
  totalObjects: number
  totalSizeBytes: number
  error: string | null
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number.isFinite(Number(v)) && v !== '' && v !== null ? Number(v) : 0)

export function readDestination(r: Record<string, unknown>): Destination {
  return {
    ...(r as unknown as Destination),
    id: String(r.id),
    priority: num(r.priority),
    managed: r.managed === true || r.managed === 1,
    quota_bytes: r.quota_bytes == null ? null : num(r.quota_bytes),
  }
}

export function createDestinationsStore(deps: { api: Api; token: () => string | null; isDesktop: boolean }) {
  const list = createListLoader<Destination>(deps.api, deps.token, '/api/s3-destinations', 'fetchDestinations', (raw) => {
    const rows = arrayOf(raw, 'destinations')
    return rows && (rows as Record<string, unknown>[]).map(readDestination)
  })
  const status = shallowRef<Record<string, DestinationStatus>>({})
  const destinationCount = computed(() => list.items.value.length)
  const connectedCount = computed(() => list.items.value.filter((d) => status.value[d.id]?.state === 'connected').length)
  const anyConnected = computed(() => connectedCount.value > 0)

  async function init(): Promise<void> {
    await list.load()
  }

  function reset(): void {
    list.reset()
    status.value = {}
  }

  return {
    destinations: list.items, loading: list.loading, loaded: list.loaded, status, isDesktop: deps.isDesktop,
    destinationCount, connectedCount, anyConnected, fetchDestinations: list.load, init, reset,
  }
}

export type DestinationsStore = ReturnType<typeof createDestinationsStore>
let instance: DestinationsStore | null = null
export const useDestinations = (): DestinationsStore =>
  (instance ??= createDestinationsStore({ api: api(), token: () => tokenSlot().current(), isDesktop: host().isDesktop }))
