// The frame of one delivery's page, shared by its tabs: the delivery once
// this page has loaded it, the lists fetched for it alone, the publication
// rule, the one error line, the copy feedback, the item records and
// thumbnails, and the page state the tabs keep while the page lives.
import { computed, shallowRef, watch, type InjectionKey } from 'vue'
import { useDestinations } from '../../cloud/useDestinations'
import { publicUrl } from '../../shell/api'
import { createCopyMarker } from '../../shell/copyMarker'
import type { AccessCode, ActivityEntry, DeliveryPatchBody, DeliveryProduct, DeliveryProductPatch, Order, Photo } from '../../shell/records'
import { failureText, useSaving } from '../../shell/saving'
import { useAuth } from '../../shell/useAuth'
import { useNavigation } from '../../shell/useNavigation'
import { mediaKindOf } from '../../shell/wording'
import { usePhotos } from '../library/usePhotos'
import { publicAddress } from './deliveryRules'
import { useDeliveries } from './useDeliveries'
import { useOrders } from './useOrders'
import { usePhotoLookup } from './usePhotoLookup'

export const NO_STORAGE_PUBLISH = 'Configurez un stockage cloud avant de publier — sans stockage, la galerie restera vide.'
export const COPY_HOLD_MS = 1600

export type TabKey = 'sections' | 'settings' | 'codes' | 'products' | 'orders' | 'share' | 'activity'
export const TAB_ORDER: readonly TabKey[] = ['sections', 'settings', 'codes', 'products', 'orders', 'share', 'activity']
const SHOP_TABS: readonly TabKey[] = ['products', 'orders']

const NONE: readonly never[] = Object.freeze([])

export function createDeliveryPage(deliveryId: string) {
  const store = useDeliveries()
  const orders = useOrders()
  const media = usePhotos()
  const lookup = usePhotoLookup()
  const auth = useAuth()
  const destinations = useDestinations()
  const nav = useNavigation()

  /** This page's own load has succeeded. */
  const loaded = shallowRef(false)
  const error = shallowRef('')
  const tab = shallowRef<TabKey>('sections')
  const chosenSectionId = shallowRef<string | null>(null)
  /** The activity filter: a code's id, or '' for the whole delivery. */
  const activityCode = shallowRef('')
  /** The access code dialog: open with the code being edited (null for a new one). */
  const codeDialog = shallowRef<{ code: AccessCode | null } | null>(null)
  const copier = createCopyMarker(COPY_HOLD_MS)

  const delivery = computed(() => (loaded.value && store.open.value?.id === deliveryId ? store.open.value : null))
  const sections = computed(() => delivery.value?.sections ?? NONE)
  const codes = computed<readonly AccessCode[]>(() => (store.codesFor.value === deliveryId ? store.codes.value : NONE))
  const products = computed<readonly DeliveryProduct[]>(() =>
    store.deliveryProductsFor.value === deliveryId ? store.deliveryProducts.value : NONE)
  const orderList = computed<readonly Order[]>(() => (orders.ordersFor.value === deliveryId ? orders.orders.value : NONE))
  /** The activity asked for the filter shown, and for nothing else. */
  const activity = computed<readonly ActivityEntry[]>(() => {
    const tag = store.activityFor.value
    return tag && tag.deliveryId === deliveryId && tag.codeId === (activityCode.value || null) ? store.activity.value : NONE
  })

  const noStorage = computed(() => destinations.destinationCount.value === 0)
  /** The no-storage texts wait for the destinations' list; the publish guard does not. */
  const noStorageShown = computed(() => destinations.loaded.value && noStorage.value)
  const publishBlocked = computed(() => noStorage.value && delivery.value?.is_published !== true)
  const address = computed(() => publicAddress(auth.user.value, delivery.value, publicUrl))
  const mediaKind = computed(() => mediaKindOf(media.photos.value))

  const shownTabs = computed(() => TAB_ORDER.filter((k) => delivery.value?.sales_mode !== 'free' || !SHOP_TABS.includes(k)))
  const enabledProducts = computed(() => products.value.filter((p) => p.enabled).length)

  const mediaById = computed(() => new Map(media.photos.value.map((p) => [p.id, p])))
  const inSections = computed(() => new Set(sections.value.flatMap((s) => s.photo_ids)))

  /** The media store's record, else (for an item of the sections) the lookup's. */
  function recordOf(id: string): Photo | null {
    return mediaById.value.get(id) ?? (inSections.value.has(id) ? lookup.photoOf(id) : null)
  }

  /** The media store's thumbnail, else the lookup's, else none. */
  const thumbOf = (id: string): string => media.srcFor(id).thumb || lookup.thumbOf(id) || ''

  const report = (e: unknown) => void (error.value = failureText(e))

  /**
   * An action of the page: the error line belongs to the action that filled
   * it, so it is emptied when a new one starts; a failure fills it again.
   */
  async function act(op: () => Promise<void>): Promise<void> {
    error.value = ''
    try {
      await op()
    } catch (e) {
      report(e)
    }
  }

  /**
   * One dialog's action (a confirmation, a section's name, a sort): one run
   * at a time, the page's line emptied at its start, and a failure shown in
   * the dialog and in the page's line.
   */
  function dialogAction() {
    const submit = useSaving()
    const run = (op: () => Promise<void>) => submit.run(async () => {
      error.value = ''
      try {
        await op()
      } catch (e) {
        report(e)
        throw e
      }
    })
    return { busy: submit.saving, error: submit.error, run }
  }

  async function load(): Promise<void> {
    error.value = ''
    try {
      await store.loadDetail(deliveryId)
      if (store.open.value?.id !== deliveryId) return
      loaded.value = true
      chosenSectionId.value = store.open.value.sections[0]?.id ?? null
      const sessionId = store.open.value.session_id
      if (sessionId) void media.ensureLoaded(sessionId).catch((e) => console.error('ensureLoaded error:', e))
    } catch (e) {
      error.value = failureText(e, 'Livraison introuvable')
    }
  }

  // Items of other sessions are looked up by id, whenever the sections or the media store's items change.
  watch([sections, () => media.photos.value], () => {
    const own = mediaById.value
    const ids = [...new Set(sections.value.flatMap((s) => s.photo_ids))].filter((id) => !own.has(id))
    if (ids.length > 0) void lookup.ensure(ids).catch((e) => console.error('lookup error:', e))
  }, { immediate: true })

  // Every visit of the orders tab reads the list afresh; a delivery made free has no shop tabs.
  watch(tab, (t) => {
    if (t === 'orders') void orders.fetchOrders(deliveryId)
  })
  watch(() => delivery.value?.sales_mode, (mode) => {
    if (mode === 'free' && SHOP_TABS.includes(tab.value)) tab.value = 'settings'
  })

  // A reload of the delivery asks for the whole activity; once its answer is
  // in, the chosen code's activity is asked again, so that request is the
  // latest and the counters match the filter shown.
  watch(store.activityFor, (tag) => {
    if (!loaded.value || !tag || tag.deliveryId !== deliveryId) return
    const want = activityCode.value || null
    if (tag.codeId !== want) void fetchActivityFor(want)
  })

  function fetchActivityFor(code: string | null): Promise<void> {
    return store.fetchActivity(deliveryId, code).catch((e) => console.error('fetchActivity error:', e))
  }

  function chooseActivityCode(code: string): Promise<void> {
    activityCode.value = code
    return fetchActivityFor(code || null)
  }

  const update = (patch: DeliveryPatchBody): Promise<void> => act(() => store.updateDelivery(deliveryId, patch))

  async function togglePublication(): Promise<void> {
    const d = delivery.value
    if (!d) return
    if (publishBlocked.value) {
      error.value = NO_STORAGE_PUBLISH
      return
    }
    await update({ isPublished: !d.is_published })
  }

  async function setPublication(value: boolean): Promise<void> {
    const d = delivery.value
    if (!d || value === d.is_published) return
    if (value && publishBlocked.value) {
      error.value = NO_STORAGE_PUBLISH
      return
    }
    await update({ isPublished: value })
  }

  const changeProduct = (productId: string, patch: DeliveryProductPatch): Promise<void> =>
    act(() => store.setDeliveryProduct(deliveryId, productId, patch))

  function openSettings(): void {
    nav.closeDelivery()
    nav.go('settings')
  }

  function dispose(): void {
    copier.dispose()
  }

  return {
    deliveryId, delivery, sections, codes, products, orders: orderList, activity, error, tab, shownTabs, enabledProducts,
    chosenSectionId, activityCode, codeDialog, copyMarker: copier.marker, noStorage, noStorageShown, publishBlocked, address,
    mediaKind, recordOf, thumbOf, report, act, dialogAction, load, update, togglePublication, setPublication, changeProduct, chooseActivityCode,
    openSettings, copy: copier.copy, dispose,
  }
}

export type DeliveryPage = ReturnType<typeof createDeliveryPage>
export const DELIVERY_PAGE: InjectionKey<DeliveryPage> = Symbol('delivery-page')
