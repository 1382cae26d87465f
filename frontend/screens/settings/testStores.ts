// Stand-ins of the stores the settings page reads, for its tests: plain
// reactive state and recorded operations, each answer chosen by the test.
import { vi } from 'vitest'
import { computed, shallowRef } from 'vue'
import type { Destination, DestinationStatus, ManagedUsage } from '../../cloud/useDestinations'
import type { ConnectStatus, Product, User } from '../../shell/records'

export function destination(id: string, extra: Partial<Destination> = {}): Destination {
  return {
    id, name: `Dest ${id}`, endpoint: 'https://s3.example.test', bucket: `bucket-${id}`, region: null, access_key_id: 'AK',
    priority: 0, managed: false, quota_bytes: null, ...extra,
  }
}

export const managed = (id = 'm', quota: number | null = 5 * 1024 ** 3): Destination =>
  destination(id, { name: 'Stockage Vantel', managed: true, quota_bytes: quota })

export function fakeDestinations(opts: { list?: Destination[]; status?: Record<string, DestinationStatus>; desktop?: boolean; loaded?: boolean } = {}) {
  const destinations = shallowRef<Destination[]>(opts.list ?? [])
  const status = shallowRef<Record<string, DestinationStatus>>(opts.status ?? {})
  const loaded = shallowRef(opts.loaded ?? true)
  const loading = shallowRef(false)
  const store = {
    destinations, status, loaded, loading, isDesktop: opts.desktop ?? false,
    destinationCount: computed(() => destinations.value.length),
    connectedCount: computed(() => destinations.value.filter((d) => status.value[d.id]?.state === 'connected').length),
    anyConnected: computed(() => destinations.value.some((d) => status.value[d.id]?.state === 'connected')),
    managedDestination: computed(() => destinations.value.find((d) => d.managed) ?? null),
    fetchDestinations: vi.fn(async () => {
      loaded.value = true
    }),
    fetchUsage: vi.fn(async (): Promise<ManagedUsage> => ({ bytes: 0, objects: 0, quotaBytes: null })),
    removeDestination: vi.fn(async (id: string) => {
      destinations.value = destinations.value.filter((d) => d.id !== id)
    }),
    destroyVantelBucket: vi.fn(async () => {
      destinations.value = destinations.value.filter((d) => !d.managed)
    }),
    testDestination: vi.fn(async (_id: string) => {}),
    testAll: vi.fn(async () => {}),
    fetchCredentials: vi.fn(async () => ({ name: '', endpoint: '', bucket: '', region: null, accessKeyId: '', secretAccessKey: 'secret' })),
    createVantelBucket: vi.fn(async (): Promise<Destination> => {
      const d = managed('new-m')
      destinations.value = [...destinations.value, d]
      return d
    }),
    createDestination: vi.fn(async () => 'new'),
    updateDestination: vi.fn(async () => {}),
    testConfig: vi.fn(async () => ({ connected: true, totalObjects: 0, totalSizeBytes: 0, error: null })),
  }
  return store
}

export type FakeDestinations = ReturnType<typeof fakeDestinations>

export function fakeAuth(user: Partial<User> | null = { id: 'u1', name: 'Anne', public_s3_destination_id: null }) {
  const u = shallowRef<User | null>(user as User | null)
  return {
    user: u,
    isLoggedIn: computed(() => u.value !== null),
    fetchUser: vi.fn(async () => {}),
    updateProfile: vi.fn(async (changes: Record<string, unknown>) => {
      if (u.value && 'publicS3DestinationId' in changes) u.value = { ...u.value, public_s3_destination_id: changes.publicS3DestinationId as string }
      if (u.value && 'watermarkConfig' in changes) u.value = { ...u.value, watermark_config: changes.watermarkConfig as User['watermark_config'] }
    }),
  }
}

export function product(id: string, extra: Partial<Product> = {}): Product {
  return {
    id, type: 'print', label: `Produit ${id}`, currency: 'EUR', default_price_cents: 1000, pack_size: null, default_on: false,
    is_hd_unit: false, active: true, sort_order: 0, ...extra,
  }
}

export function fakeProducts(list: Product[] = [], loaded = true) {
  const products = shallowRef<Product[]>(list)
  return {
    products,
    loaded: shallowRef(loaded),
    loading: shallowRef(false),
    fetchProducts: vi.fn(async () => {}),
    createProduct: vi.fn(async () => {}),
    updateProduct: vi.fn(async (_id: string, _body: Record<string, unknown>) => {}),
    removeProduct: vi.fn(async (id: string) => {
      products.value = products.value.filter((p) => p.id !== id)
    }),
    reset: vi.fn(),
  }
}

export function fakeConnect(status: ConnectStatus | null = null) {
  return {
    status: shallowRef<ConnectStatus | null>(status),
    loading: shallowRef(false),
    error: shallowRef(''),
    fetchStatus: vi.fn(async () => {}),
    startOnboarding: vi.fn(async () => {}),
    reset: vi.fn(),
  }
}
