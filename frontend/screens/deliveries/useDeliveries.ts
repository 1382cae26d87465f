// Deliveries: the account's list, one session's list, the open delivery with
// its sections, access codes, activity and products, and every write on them.
// Each list keeps the answer of its latest request only, made for the current
// sign-in, and carries the id it was fetched for (`…For`), so a screen shows
// only what belongs to its own session or delivery.
//
// The updates of one delivery, and the writes of one section's items, run
// one at a time in the order they were asked (the latest value is sent
// last): quick choices on a slow network end on what the service holds. A
// write still waiting when the sign-in changes is not sent.
import { shallowRef, type ShallowRef } from 'vue'
import { api, readError, seg, type Api } from '../../shell/api'
import { arrayOf } from '../../shell/listLoader'
import { isSet, readCount, readNumber } from '../../shell/read'
import type {
  AccessCode, AccessCodeBody, ActivityEntry, Delivery, DeliveryCreateBody, DeliveryDetail, DeliveryPatchBody, DeliveryProduct,
  DeliveryProductPatch, Section,
} from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { createWriteQueue } from '../../shell/writeQueue'
import { joinAccount } from '../../shell/account'

export interface DeliveryTheme {
  key: string
  label: string
  tagline: string
  bg: string
  surface: string
  text: string
  accent: string
  serif: boolean
  align: 'left' | 'center'
}

/** The six gallery themes, in the picker's order. */
export const DELIVERY_THEMES: readonly DeliveryTheme[] = Object.freeze([
  { key: 'modern', label: 'Moderne', tagline: 'Grille épurée', bg: '#f4f4f5', surface: '#d7d7db', text: '#1c1c1e', accent: '#2563eb', serif: false, align: 'left' },
  { key: 'sport', label: 'Sport', tagline: 'Sombre & dynamique', bg: '#16181d', surface: '#2c313b', text: '#f5f5f5', accent: '#ff5a1f', serif: false, align: 'left' },
  { key: 'classic', label: 'Classique', tagline: 'Intemporel, serif', bg: '#f3ece0', surface: '#ddd1bd', text: '#3a322a', accent: '#8a6d3b', serif: true, align: 'center' },
  { key: 'wedding', label: 'Mariage', tagline: 'Romantique, aéré', bg: '#faf2f0', surface: '#ecd7d2', text: '#6b4f4a', accent: '#c98b86', serif: true, align: 'center' },
  { key: 'elegant', label: 'Élégant', tagline: 'Sombre & raffiné', bg: '#1a1714', surface: '#302b25', text: '#efe7da', accent: '#c9a86a', serif: true, align: 'center' },
  { key: 'minimal', label: 'Minimal', tagline: 'Blanc, minimaliste', bg: '#ffffff', surface: '#ececec', text: '#111111', accent: '#111111', serif: false, align: 'center' },
])

export interface AccessModeInfo {
  key: 'public' | 'code'
  label: string
  explanation: string
}

/** The two access modes, in the form's order. */
export const ACCESS_MODES: readonly AccessModeInfo[] = Object.freeze([
  { key: 'public', label: 'Lien public', explanation: 'Toute personne ayant le lien voit la livraison. Idéal portfolio public.' },
  { key: 'code', label: 'Accès par code', explanation: "Un ou plusieurs codes d'accès. Chaque code peut être restreint à certaines sections." },
])

export const themeLabel = (key: string | null | undefined) => DELIVERY_THEMES.find((t) => t.key === key)?.label ?? ''
export const accessModeLabel = (key: string | null | undefined) => ACCESS_MODES.find((m) => m.key === key)?.label ?? ''

type Raw = Record<string, unknown>

const idText = (v: unknown) => (v === null || v === undefined ? null : String(v))
const salesMode = (v: unknown) => (v === 'free' ? 'free' : 'shop')

/** One element of a list answer. */
export function normalizeDelivery(raw: Raw): Delivery {
  return {
    ...(raw as unknown as Delivery),
    id: String(raw.id),
    session_id: idText(raw.session_id),
    session_name: typeof raw.session_name === 'string' ? raw.session_name : null,
    is_published: isSet(raw.is_published),
    allow_downloads: isSet(raw.allow_downloads),
    sales_mode: salesMode(raw.sales_mode),
    free_downloads_default: readCount(raw.free_downloads_default),
    freed_at: (raw.freed_at ?? null) as string | null,
    freed_by: (raw.freed_by ?? null) as string | null,
    section_count: readCount(raw.section_count),
    photo_count: readCount(raw.photo_count),
    video_count: readCount(raw.video_count),
    code_count: readCount(raw.code_count),
  }
}

/** The detail answer: the same flags and modes, sections and their ids always lists; other fields as received. */
export function normalizeDetail(raw: Raw): DeliveryDetail {
  const sections = Array.isArray(raw.sections) ? (raw.sections as Raw[]) : []
  return {
    ...(raw as unknown as DeliveryDetail),
    id: String(raw.id),
    is_published: isSet(raw.is_published),
    allow_downloads: isSet(raw.allow_downloads),
    sales_mode: salesMode(raw.sales_mode),
    free_downloads_default: readCount(raw.free_downloads_default),
    sections: sections.map((s): Section => ({
      ...(s as unknown as Section),
      photo_ids: Array.isArray(s.photo_ids) ? (s.photo_ids as unknown[]).map(String) : [],
    })),
  }
}

export function normalizeCode(raw: Raw): AccessCode {
  return {
    ...(raw as unknown as AccessCode),
    free_downloads: readCount(raw.free_downloads),
    section_ids: Array.isArray(raw.section_ids) ? (raw.section_ids as unknown[]).map(String) : [],
  }
}

export function normalizeDeliveryProduct(raw: Raw): DeliveryProduct {
  return {
    ...(raw as unknown as DeliveryProduct),
    default_price_cents: readCount(raw.default_price_cents),
    effective_price_cents: readCount(raw.effective_price_cents),
    sort_order: readCount(raw.sort_order),
    pack_size: readNumber(raw.pack_size),
    price_cents_override: readNumber(raw.price_cents_override),
    suggested_price_cents: readNumber(raw.suggested_price_cents),
    min_price_cents: readNumber(raw.min_price_cents),
    default_on: isSet(raw.default_on),
    is_hd_unit: isSet(raw.is_hd_unit),
    active: isSet(raw.active),
    enabled: isSet(raw.enabled),
    free_price: isSet(raw.free_price),
  }
}

/** The activity list the store holds: which delivery, and which code (null: every code). */
export interface ActivityTag {
  deliveryId: string
  codeId: string | null
}

export interface CodeOptions {
  label?: string | null
  freeDownloads?: number | null
  sectionIds?: string[] | null
}

/**
 * Media added to a section, but the delivery could not be read again: the
 * section shown lags behind the service until the next load.
 */
export class AddedNotShown extends Error {
  constructor(readonly count: number, readonly reason: string) {
    super(reason)
    this.name = 'AddedNotShown'
  }
}

export interface DeliveriesDeps {
  api: Api
  token: () => string | null
}

/** A list whose latest request alone may write it, for the sign-in it was made for. */
function taggedList<T, Tag>() {
  const items = shallowRef<T[]>([]) as ShallowRef<T[]>
  const tag = shallowRef<Tag | null>(null) as ShallowRef<Tag | null>
  let generation = 0
  return {
    items,
    tag,
    /** A ticket for a new request: answers whether it is still the latest. */
    ticket: () => {
      const mine = ++generation
      return () => mine === generation
    },
    clear() {
      generation++
      items.value = []
      tag.value = null
    },
  }
}

export function createDeliveriesStore(deps: DeliveriesDeps) {
  const { api: client } = deps
  const session = taggedList<Delivery, string>()
  const all = taggedList<Delivery, true>()
  const codes = taggedList<AccessCode, string>()
  const activity = taggedList<ActivityEntry, ActivityTag>()
  const products = taggedList<DeliveryProduct, string>()
  const open = shallowRef<DeliveryDetail | null>(null)
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  let detailGeneration = 0
  const writes = createWriteQueue()

  const currentToken = () => deps.token() || null

  /** `write` in the queue of `key`, sent only while the sign-in it was asked under holds. */
  function inTurn(key: string, write: (latest: () => boolean) => Promise<void>): Promise<void> {
    const tok = currentToken()
    return writes.run(key, (latest) => (currentToken() === tok ? write(latest) : Promise.resolve()))
  }
  const ofDelivery = (id: string) => `delivery:${id}`
  const ofSection = (id: string) => `section:${id}`
  /** The answer was made for the current sign-in and is still wanted. */
  const current = (res: Response, tok: string | null, latest: () => boolean) =>
    latest() && client.tokenOf(res) === tok && currentToken() === tok

  async function send(path: string, method: string, body: unknown, fallback: string): Promise<Response> {
    const res = await client.apiFetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    if (!res.ok) throw new Error(await readError(res, fallback))
    return res
  }

  /** Reads one list into its slot; answers false when the answer was not taken. */
  async function read<T, Tag>(
    slot: ReturnType<typeof taggedList<T, Tag>>, path: string, tag: Tag, convert: (raw: Raw) => T, key: string,
    alive: () => boolean = () => true,
  ): Promise<void> {
    const ticket = slot.ticket()
    const latest = () => ticket() && alive()
    const tok = currentToken()
    const res = await client.apiFetch(path)
    if (!current(res, tok, latest) || !res.ok) return
    const rows = arrayOf(await res.json(), key)
    if (!latest()) return
    if (!rows) throw new Error('réponse inattendue')
    slot.items.value = (rows as Raw[]).map(convert)
    slot.tag.value = tag
  }

  async function fetchForSession(sessionId: string): Promise<void> {
    loading.value = true
    try {
      await read(session, `/api/deliveries/session/${seg(sessionId)}`, sessionId, normalizeDelivery, 'deliveries')
    } catch (e) {
      console.error('fetchForSession error:', e)
    } finally {
      loading.value = false
    }
  }

  async function fetchAll(): Promise<void> {
    loading.value = true
    try {
      await read(all, '/api/deliveries', true as const, normalizeDelivery, 'deliveries')
      if (all.tag.value) loaded.value = true
    } catch (e) {
      console.error('fetchAll deliveries error:', e)
    } finally {
      loading.value = false
    }
  }

  async function createDelivery(body: DeliveryCreateBody): Promise<string> {
    const res = await send('/api/deliveries', 'POST', body, 'Création impossible')
    const answer = (await res.json()) as { id?: unknown }
    if (answer?.id === undefined || answer.id === null) throw new Error('Création impossible')
    await fetchForSession(body.sessionId)
    return String(answer.id)
  }

  const updateDelivery = (id: string, body: DeliveryPatchBody): Promise<void> => inTurn(ofDelivery(id), () => applyUpdate(id, body))

  async function applyUpdate(id: string, body: DeliveryPatchBody): Promise<void> {
    await send(`/api/deliveries/${seg(id)}`, 'PUT', body, 'Modification impossible')
    const cur = open.value
    if (cur && cur.id === id) {
      const next: DeliveryDetail = { ...cur }
      const take = <K extends keyof DeliveryDetail>(field: K, value: unknown) => {
        if (value !== null && value !== undefined) next[field] = value as DeliveryDetail[K]
      }
      take('name', body.name)
      take('theme', body.theme)
      take('access_mode', body.accessMode)
      take('is_published', body.isPublished)
      take('allow_downloads', body.allowDownloads)
      take('sales_mode', body.salesMode)
      take('free_downloads_default', body.freeDownloadsDefault)
      open.value = next
    }
    // The list is fetched again for the session it was fetched for.
    const listed = session.tag.value
    if (listed !== null && session.items.value.some((d) => d.id === id)) await fetchForSession(listed)
  }

  async function removeDelivery(id: string): Promise<void> {
    await send(`/api/deliveries/${seg(id)}`, 'DELETE', undefined, 'Suppression impossible')
    session.items.value = session.items.value.filter((d) => d.id !== id)
    all.items.value = all.items.value.filter((d) => d.id !== id)
    if (open.value?.id === id) open.value = null
  }

  const fetchCodes = (deliveryId: string, alive?: () => boolean) =>
    read(codes, `/api/access-codes/delivery/${seg(deliveryId)}`, deliveryId, normalizeCode, 'codes', alive)

  const fetchActivity = (deliveryId: string, codeId?: string | null, alive?: () => boolean) => {
    const code = codeId ? codeId : null
    const query = code ? `?codeId=${encodeURIComponent(code)}` : ''
    return read(activity, `/api/activity-log/delivery/${seg(deliveryId)}${query}`, { deliveryId, codeId: code },
      (r) => r as unknown as ActivityEntry, 'activity', alive)
  }

  const fetchDeliveryProducts = (deliveryId: string, alive?: () => boolean) =>
    read(products, `/api/deliveries/${seg(deliveryId)}/products`, deliveryId, normalizeDeliveryProduct, 'products', alive)

  async function loadDetail(id: string): Promise<void> {
    const mine = ++detailGeneration
    const alive = () => mine === detailGeneration
    const tok = currentToken()
    loading.value = true
    try {
      const res = await client.apiFetch(`/api/deliveries/${seg(id)}`)
      // A later load (another delivery, or a sign-out) wins: this one stops here.
      if (!current(res, tok, alive)) return
      if (!res.ok) throw new Error(await readError(res, 'Livraison introuvable'))
      const detail = normalizeDetail((await res.json()) as Raw)
      if (!alive()) return
      open.value = detail
      await Promise.all([fetchCodes(id, alive), fetchActivity(id, null, alive), fetchDeliveryProducts(id, alive)])
    } finally {
      loading.value = false
    }
  }

  async function reloadOpen(): Promise<void> {
    if (open.value) await loadDetail(open.value.id)
  }

  function closeDetail(): void {
    detailGeneration++
    open.value = null
    codes.clear()
    activity.clear()
    products.clear()
  }

  async function addSection(deliveryId: string, name: string): Promise<void> {
    const sortOrder = open.value && open.value.id === deliveryId ? open.value.sections.length : 0
    await send('/api/sections', 'POST', { deliveryId, name, sortOrder }, 'Section impossible à créer')
    await reloadOpen()
  }

  async function renameSection(sectionId: string, name: string): Promise<void> {
    await send(`/api/sections/${seg(sectionId)}`, 'PUT', { name }, 'Renommage impossible')
    await reloadOpen()
  }

  async function removeSection(sectionId: string): Promise<void> {
    await send(`/api/sections/${seg(sectionId)}`, 'DELETE', undefined, 'Suppression impossible')
    await reloadOpen()
  }

  /** Fails with `AddedNotShown` when the media were added but the delivery could not be read again. */
  async function addPhotosToSection(sectionId: string, photoIds: string[]): Promise<void> {
    if (photoIds.length === 0) return
    await inTurn(ofSection(sectionId), async () => {
      await send(`/api/sections/${seg(sectionId)}/photos`, 'POST', { photoIds }, 'Ajout impossible')
      try {
        await reloadOpen()
      } catch (e) {
        throw new AddedNotShown(photoIds.length, e instanceof Error ? e.message : String(e))
      }
    })
  }

  const removePhotoFromSection = (sectionId: string, photoId: string): Promise<void> =>
    inTurn(ofSection(sectionId), async () => {
      await send(`/api/sections/${seg(sectionId)}/photos/${seg(photoId)}`, 'DELETE', undefined, 'Retrait impossible')
      await reloadOpen()
    })

  /** Writes a section's new order into the open delivery at once (before it is sent). */
  function writeSectionOrder(sectionId: string, photoIds: readonly string[]): void {
    const cur = open.value
    if (!cur || !cur.sections.some((s) => s.id === sectionId)) return
    open.value = { ...cur, sections: cur.sections.map((s) => (s.id === sectionId ? { ...s, photo_ids: [...photoIds] } : s)) }
  }

  /**
   * The caller has written the new order into `open` already. Orders of one
   * section are sent one at a time, the latest last; a refusal brings back
   * the service's order (unless a later order is on its way, which decides
   * what the service holds), then raises.
   */
  const reorderSectionPhotos = (sectionId: string, photoIds: string[]): Promise<void> =>
    inTurn(ofSection(sectionId), async (latest) => {
      const res = await client.apiFetch(`/api/sections/${seg(sectionId)}/photos/order`, { method: 'PUT', body: JSON.stringify({ photoIds }) })
      if (res.ok) return
      const message = await readError(res, 'Réordonnancement impossible')
      if (latest()) {
        try {
          await reloadOpen()
        } catch (e) {
          console.error('reloadOpen error:', e)
        }
      }
      throw new Error(message)
    })

  async function createCode(deliveryId: string, options: CodeOptions = {}): Promise<string> {
    const body = {
      deliveryId,
      label: options.label ?? null,
      freeDownloads: options.freeDownloads ?? 0,
      sectionIds: options.sectionIds ?? [],
    }
    const res = await send('/api/access-codes', 'POST', body, 'Code impossible à créer')
    const answer = (await res.json()) as { code?: unknown }
    await fetchCodes(deliveryId)
    return typeof answer?.code === 'string' ? answer.code : ''
  }

  async function updateCode(codeId: string, body: AccessCodeBody): Promise<void> {
    await send(`/api/access-codes/${seg(codeId)}`, 'PUT', body, 'Modification impossible')
    if (open.value) await fetchCodes(open.value.id)
  }

  async function removeCode(codeId: string): Promise<void> {
    await send(`/api/access-codes/${seg(codeId)}`, 'DELETE', undefined, 'Suppression impossible')
    codes.items.value = codes.items.value.filter((c) => c.id !== codeId)
  }

  async function setDeliveryProduct(deliveryId: string, productId: string, body: DeliveryProductPatch): Promise<void> {
    await send(`/api/deliveries/${seg(deliveryId)}/products/${seg(productId)}`, 'PUT', body, 'Modification impossible')
    await fetchDeliveryProducts(deliveryId)
  }

  function reset(): void {
    session.clear()
    all.clear()
    closeDetail()
    loading.value = false
    loaded.value = false
  }

  return {
    sessionDeliveries: session.items,
    sessionDeliveriesFor: session.tag,
    allDeliveries: all.items,
    open,
    codes: codes.items,
    codesFor: codes.tag,
    activity: activity.items,
    activityFor: activity.tag,
    deliveryProducts: products.items,
    deliveryProductsFor: products.tag,
    loading,
    loaded,
    fetchForSession, fetchAll, createDelivery, updateDelivery, removeDelivery, loadDetail, reloadOpen, closeDetail,
    addSection, renameSection, removeSection, addPhotosToSection, removePhotoFromSection, reorderSectionPhotos,
    writeSectionOrder, fetchCodes, createCode, updateCode, removeCode, fetchActivity, fetchDeliveryProducts, setDeliveryProduct, reset,
  }
}

export type DeliveriesStore = ReturnType<typeof createDeliveriesStore>
let instance: DeliveriesStore | null = null
export const useDeliveries = (): DeliveriesStore =>
  (instance ??= createDeliveriesStore({ api: api(), token: () => tokenSlot().current() }))

joinAccount({
  name: 'deliveries',
  reset: { order: 40, store: useDeliveries },
  load: { order: 60, run: () => useDeliveries().fetchAll() },
})
