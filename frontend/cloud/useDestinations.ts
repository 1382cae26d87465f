// The account's storage destinations: the list the web service holds (no
// secrets), each destination's keys fetched afresh for every use, the
// `S3Config` records the cloud commands take, connection tests, and the
// writes (own destinations and the managed storage).
import { computed, shallowRef } from 'vue'
import { api, readError, seg, type Api } from '../shell/api'
import { host, type Host } from '../shell/host'
import { arrayOf, createListLoader } from '../shell/listLoader'
import { failureText } from '../shell/saving'
import { tokenSlot } from '../shell/token'
import { useAuth } from '../shell/useAuth'
import { joinAccount } from '../shell/account'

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

/** A destination's keys (the service answers them in snake_case). */
export interface DestinationCredentials {
  name: string
  endpoint: string
  bucket: string
  region: string | null
  accessKeyId: string
  secretAccessKey: string
}

/** One destination as a cloud command takes it. */
export interface S3Config {
  endpoint: string
  bucket: string
  region: string
  accessKeyId: string
  secretAccessKey: string
  destId?: string
}

export interface BucketStatus {
  connected: boolean
  totalObjects: number
  totalSizeBytes: number
  error: string | null
}

export interface DestinationStatus {
  state: 'testing' | 'connected' | 'error'
  totalObjects: number
  totalSizeBytes: number
  error: string | null
}

/** One observation of a destination's content and reachability (a backup analysis). */
export interface DestinationSeen {
  connected: boolean
  totalObjects: number
  totalSizeBytes: number
  error: string | null
  /** The items the observation covered, and those of them found incomplete there. */
  items?: { covered: Iterable<string>; lacking: Iterable<string> }
}

export interface ManagedUsage {
  bytes: number
  objects: number
  quotaBytes: number | null
}

/** Fields of a create (POST) or update (PUT) body. */
export interface DestinationFields {
  name?: string
  endpoint?: string
  bucket?: string
  region?: string | null
  accessKeyId?: string
  secretAccessKey?: string
  priority?: number
}

export const TEST_DESKTOP_ONLY = 'Test disponible uniquement dans l’app desktop'
export const CREDENTIALS_MISSING = 'Identifiants introuvables'
export const NO_ACCOUNT = 'Compte non chargé'

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number.isFinite(Number(v)) && v !== '' && v !== null ? Number(v) : 0)
const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v))

export function readDestination(r: Record<string, unknown>): Destination {
  return {
    ...(r as unknown as Destination),
    id: String(r.id),
    priority: num(r.priority),
    managed: r.managed === true || r.managed === 1,
    quota_bytes: r.quota_bytes == null ? null : num(r.quota_bytes),
  }
}

/** Destinations by ascending priority; equal priorities keep their list order. */
export function byPriority(list: readonly Destination[]): Destination[] {
  return list.map((d, i) => ({ d, i })).sort((a, b) => a.d.priority - b.d.priority || a.i - b.i).map((x) => x.d)
}

/** Everything but `destId` comes from the credentials answer, not from the list. */
export function toS3Config(id: string, c: DestinationCredentials): S3Config {
  return {
    endpoint: text(c.endpoint), bucket: text(c.bucket), region: text(c.region),
    accessKeyId: text(c.accessKeyId), secretAccessKey: text(c.secretAccessKey), destId: id,
  }
}

export interface AuthLike {
  user: { readonly value: { id: string | number } | null }
  isLoggedIn: { readonly value: boolean }
  fetchUser(): Promise<void>
}

export interface DestinationsDeps {
  api: Api
  token: () => string | null
  host: Host
  auth: () => AuthLike
}

export function createDestinationsStore(deps: DestinationsDeps) {
  const { api: client, host: h } = deps
  const isDesktop = h.isDesktop
  const list = createListLoader<Destination>(client, deps.token, '/api/s3-destinations', 'fetchDestinations', (raw) => {
    const rows = arrayOf(raw, 'destinations')
    return rows && (rows as Record<string, unknown>[]).map(readDestination)
  })
  const status = shallowRef<Record<string, DestinationStatus>>({})
  // A destination's revision changes when what it points at changes (an
  // edit of its endpoint, bucket, region or keys, its removal): an
  // observation begun before says nothing of it any more. Revisions come from
  // one clock, so none is ever given twice.
  const revisions = new Map<string, number>()
  let revisionClock = 0
  const revision = (id: string): number => revisions.get(id) ?? 0
  const newRevision = (id: string) => void revisions.set(id, ++revisionClock)
  // The latest connection test of each destination; an earlier one that
  // answers later is dropped.
  const latestTest = new Map<string, number>()
  let testClock = 0
  const destinationCount = computed(() => list.items.value.length)
  const connectedCount = computed(() => list.items.value.filter((d) => status.value[d.id]?.state === 'connected').length)
  const anyConnected = computed(() => connectedCount.value > 0)
  const managedDestination = computed(() => list.items.value.find((d) => d.managed) ?? null)

  // What each destination is known to lack, changed in place; `gapsChanged`
  // tells the views (an upload's event changes one item of thousands, and
  // most events change nothing).
  const gaps = new Map<string, { all: boolean; lacking: Set<string>; present: Set<string> }>()
  const gapsChanged = shallowRef(0)

  /** Whether some listed destination is known, or may be, to lack the item. */
  function lacks(itemId: string): boolean {
    void gapsChanged.value
    return list.items.value.some((d) => {
      const g = gaps.get(d.id)
      return g !== undefined && (g.lacking.has(itemId) || (g.all && !g.present.has(itemId)))
    })
  }

  function markItems(id: string, stored: Iterable<string>, missing: Iterable<string>): void {
    let g = gaps.get(id)
    let changed = false
    for (const item of stored) {
      if (g && (g.lacking.delete(item) || (g.all && !g.present.has(item)))) changed = true
      if (g?.all) g.present.add(item)
    }
    for (const item of missing) {
      if (!g) gaps.set(id, (g = { all: false, lacking: new Set(), present: new Set() }))
      if (!g.lacking.has(item)) changed = true
      g.lacking.add(item)
      g.present.delete(item)
    }
    if (changed) gapsChanged.value++
  }

  /** Desktop window: a destination whose content is not known lacks everything until seen. */
  function unknownContent(id: string): void {
    if (!isDesktop) return
    gaps.set(id, { all: true, lacking: new Set(), present: new Set() })
    gapsChanged.value++
  }

  /**
   * A deletion of these items failed part-way: any listed destination may
   * have lost them, until an observation says otherwise.
   */
  function doubtItems(itemIds: readonly string[]): void {
    for (const d of list.items.value) markItems(d.id, [], itemIds)
  }

  /**
   * What an analysis saw of a destination whose revision was `rev` when it
   * started: its reachability becomes its status, and the items it covered
   * are known stored or lacking there. Dropped when the destination changed
   * since.
   */
  function observe(id: string, rev: number, seen: DestinationSeen): void {
    if (rev !== revision(id) || !list.items.value.some((d) => d.id === id)) return
    setStatus(id, {
      state: seen.connected ? 'connected' : 'error',
      totalObjects: num(seen.totalObjects), totalSizeBytes: num(seen.totalSizeBytes), error: seen.connected ? null : seen.error,
    })
    if (seen.connected && seen.items) {
      const missing = new Set(seen.items.lacking)
      markItems(id, [...seen.items.covered].filter((item) => !missing.has(item)), missing)
    }
  }

  function forget(id: string): void {
    newRevision(id)
    latestTest.delete(id)
    const nextStatus = { ...status.value }
    delete nextStatus[id]
    status.value = nextStatus
    if (gaps.delete(id)) gapsChanged.value++
  }

  // An upload engine's item done on one destination: stored there (its
  // sizes checked) or not.
  let listening = false
  function listenUploads(): void {
    if (listening || !isDesktop) return
    listening = true
    h.listen('s3-sync-progress', (raw) => {
      const p = (raw ?? {}) as { destId?: unknown; bucket?: unknown; uuid?: unknown; ok?: unknown }
      if (typeof p.uuid !== 'string' || p.destId === undefined || p.destId === null) return
      const d = list.items.value.find((x) => x.id === String(p.destId))
      // Uploads begun before an edit went to what the destination was.
      if (!d || (typeof p.bucket === 'string' && p.bucket !== d.bucket)) return
      if (p.ok === true) markItems(d.id, [p.uuid], [])
      else markItems(d.id, [], [p.uuid])
    })
  }

  /** The signed-in user's id, or '' while no user is known. */
  function accountPrefix(): string {
    const u = deps.auth().user.value
    return u ? String(u.id) : ''
  }

  /**
   * The account prefix for a cloud command. While the user record is still
   * loading it waits for it, so no object is written under unprefixed keys;
   * null when no user is known (signed out, or the record cannot be read):
   * the caller then starts no command.
   */
  async function readyAccountPrefix(): Promise<string | null> {
    const a = deps.auth()
    const known = () => (a.user.value ? String(a.user.value.id) : null)
    if (known() !== null || !a.isLoggedIn.value) return known()
    await a.fetchUser()
    return known()
  }

  async function fetchCredentials(id: string): Promise<DestinationCredentials> {
    const res = await client.apiFetch(`/api/s3-destinations/${seg(id)}`)
    if (!res.ok) throw new Error(await readError(res, CREDENTIALS_MISSING))
    const b = (await res.json()) as Record<string, unknown> | null
    if (!b || typeof b !== 'object') throw new Error(CREDENTIALS_MISSING)
    return {
      name: b.name as string, endpoint: b.endpoint as string, bucket: b.bucket as string, region: b.region as string | null,
      accessKeyId: b.access_key_id as string, secretAccessKey: b.secret_access_key == null ? '' : String(b.secret_access_key),
    }
  }

  /**
   * Every destination as an `S3Config`, by ascending priority, each key
   * fetched afresh (nothing cached). Fails with the first failing fetch.
   *
   * When the list cannot be loaded this answers an empty list, exactly as
   * for an account without destinations. An empty answer therefore does NOT
   * prove there is nothing stored: a screen that deletes media must check
   * `loaded` (true only after a list really loaded) before it calls
   * `delete_image_files` with an empty `s3Configs`, else it would remove the
   * local folders while the cloud copies stay.
   */
  async function resolveConfigs(): Promise<S3Config[]> {
    if (!list.loaded.value) await list.load()
    const out: S3Config[] = []
    for (const d of byPriority(list.items.value)) out.push(toS3Config(d.id, await fetchCredentials(d.id)))
    return out
  }

  async function write(path: string, method: string, fallback: string, body?: unknown): Promise<unknown> {
    const res = await client.apiFetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    if (!res.ok) throw new Error(await readError(res, fallback))
    const raw = await res.text()
    try {
      return raw ? JSON.parse(raw) : null
    } catch {
      return null
    }
  }

  async function createDestination(fields: DestinationFields): Promise<string> {
    const answer = (await write('/api/s3-destinations', 'POST', 'Ajout impossible', fields)) as { id?: unknown } | null
    if (answer?.id === undefined || answer?.id === null) throw new Error('Ajout impossible')
    unknownContent(String(answer.id))
    await list.load()
    return String(answer.id)
  }

  /**
   * Sends the changes and reloads the list. Answers whether the destination
   * now points elsewhere (endpoint, bucket, region or keys changed): its
   * connection status is then dropped and its content is not known, so
   * nothing it showed before is claimed of it; the caller tests it and
   * starts its first backup, as after an add.
   */
  async function updateDestination(id: string, fields: DestinationFields): Promise<boolean> {
    const record = list.items.value.find((d) => d.id === id)
    // The secret is not in the list: the one stored is read to compare.
    const before = fields.secretAccessKey === undefined ? null : await fetchCredentials(id).catch(() => null)
    await write(`/api/s3-destinations/${seg(id)}`, 'PUT', 'Modification impossible', fields)
    const differs = (given: unknown, held: unknown) => given !== undefined && text(given).trim() !== text(held).trim()
    const changed = !record || differs(fields.endpoint, record.endpoint) || differs(fields.bucket, record.bucket) ||
      differs(fields.region, record.region) || differs(fields.accessKeyId, record.access_key_id) ||
      (fields.secretAccessKey !== undefined && (before === null || before.secretAccessKey !== fields.secretAccessKey))
    if (changed) {
      forget(id)
      unknownContent(id)
    }
    await list.load()
    return changed
  }

  async function removeDestination(id: string): Promise<void> {
    await write(`/api/s3-destinations/${seg(id)}`, 'DELETE', 'Suppression impossible')
    forget(id)
    await list.load()
  }

  /** Answers the service's record as it came. */
  async function createVantelBucket(): Promise<Destination> {
    const answer = (await write('/api/s3-destinations/vantel', 'POST', 'Création du stockage Vantel impossible', {})) as Destination
    if (answer?.id !== undefined && answer?.id !== null) unknownContent(String(answer.id))
    await list.load()
    return answer
  }

  async function fetchUsage(): Promise<ManagedUsage> {
    const res = await client.apiFetch('/api/s3-destinations/vantel/usage')
    if (!res.ok) throw new Error(await readError(res, 'Usage indisponible'))
    const b = (await res.json()) as Record<string, unknown>
    return { bytes: num(b.bytes), objects: num(b.objects), quotaBytes: b.quotaBytes == null ? null : num(b.quotaBytes) }
  }

  async function destroyVantelBucket(): Promise<void> {
    await write('/api/s3-destinations/vantel', 'DELETE', 'Suppression impossible')
    await list.load()
  }

  async function testConfig(c: { endpoint: string; bucket: string; region?: string | null; accessKeyId: string; secretAccessKey: string }): Promise<BucketStatus> {
    if (!isDesktop) return { connected: false, totalObjects: 0, totalSizeBytes: 0, error: TEST_DESKTOP_ONLY }
    const s3Config = { endpoint: c.endpoint, bucket: c.bucket, region: c.region ?? '', accessKeyId: c.accessKeyId, secretAccessKey: c.secretAccessKey }
    const prefix = await readyAccountPrefix()
    if (prefix === null) throw new Error(NO_ACCOUNT)
    return h.invoke<BucketStatus>('check_s3_status', { s3Config, accountPrefix: prefix })
  }

  function setStatus(id: string, s: DestinationStatus): void {
    status.value = { ...status.value, [id]: s }
  }

  async function testDestination(id: string): Promise<void> {
    if (!isDesktop) return
    const mine = ++testClock
    const rev = revision(id)
    latestTest.set(id, mine)
    // Only the latest test of what the destination still is writes its status.
    const settle = (s: DestinationStatus) => {
      if (latestTest.get(id) === mine && revision(id) === rev) setStatus(id, s)
    }
    setStatus(id, { state: 'testing', totalObjects: 0, totalSizeBytes: 0, error: null })
    try {
      const c = await fetchCredentials(id)
      const r = await testConfig({
        endpoint: text(c.endpoint), bucket: text(c.bucket), region: c.region ?? '',
        accessKeyId: text(c.accessKeyId), secretAccessKey: text(c.secretAccessKey),
      })
      settle({
        state: r?.connected === true ? 'connected' : 'error',
        totalObjects: num(r?.totalObjects), totalSizeBytes: num(r?.totalSizeBytes), error: r?.error ?? null,
      })
    } catch (e) {
      settle({ state: 'error', totalObjects: 0, totalSizeBytes: 0, error: failureText(e) })
    }
  }

  async function testAll(): Promise<void> {
    await Promise.all(list.items.value.map((d) => testDestination(d.id)))
  }

  async function init(): Promise<void> {
    listenUploads()
    await list.load()
    if (!isDesktop) return
    // The connection tests carry the account prefix: they start once the
    // user is known, and not at all without one.
    void readyAccountPrefix().then((prefix) => (prefix === null ? undefined : testAll()))
  }

  function reset(): void {
    list.reset()
    for (const id of [...revisions.keys(), ...Object.keys(status.value), ...gaps.keys()]) newRevision(id)
    latestTest.clear()
    status.value = {}
    gaps.clear()
    gapsChanged.value++
  }

  function destinationName(idOrBucket: string, fallback?: string): string {
    const d = list.items.value.find((x) => x.id === idOrBucket || x.bucket === idOrBucket)
    return d ? d.name : fallback ?? idOrBucket
  }

  return {
    destinations: list.items, loading: list.loading, loaded: list.loaded, status, isDesktop,
    destinationCount, connectedCount, anyConnected, managedDestination, lacks, revision, observe, doubtItems,
    accountPrefix, readyAccountPrefix, fetchDestinations: list.load, fetchCredentials, resolveConfigs,
    createDestination, updateDestination, removeDestination, createVantelBucket, fetchUsage, destroyVantelBucket,
    testConfig, testDestination, testAll, init, reset, destinationName,
  }
}

export type DestinationsStore = ReturnType<typeof createDestinationsStore>
let instance: DestinationsStore | null = null
export const useDestinations = (): DestinationsStore =>
  (instance ??= createDestinationsStore({ api: api(), token: () => tokenSlot().current(), host: host(), auth: () => useAuth() }))

joinAccount({
  name: 'destinations',
  reset: { order: 30, store: useDestinations },
  load: { order: 30, run: () => useDestinations().init() },
})
