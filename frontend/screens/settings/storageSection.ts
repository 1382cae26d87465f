// The Stockage section of the settings page: its texts and gauge worked out
// from the destinations store, and its state for one showing of the page
// (the managed usage, the dialogs, disconnecting, destroying the managed
// storage, the public-gallery destination).
import { computed, shallowRef, watch, type Ref } from 'vue'
import type { Destination, DestinationStatus, ManagedUsage } from '../../cloud/useDestinations'
import { useSaving } from '../../shell/saving'

/** "s" after a count above 1. */
export const pluralS = (n: number): string => (n > 1 ? 's' : '')

export interface Summary {
  /** The success style and the shield icon. */
  ok: boolean
  title: string
  line: string
}

export function summaryOf(s: { count: number; connected: number; isDesktop: boolean }): Summary {
  if (s.count === 0) {
    return { ok: false, title: 'Aucun stockage cloud configuré', line: "Ajoutez une destination pour mettre vos séances à l'abri." }
  }
  if (s.connected > 0) {
    const p = pluralS(s.connected)
    return { ok: true, title: `${s.connected} emplacement${p} cloud connecté${p}`, line: 'Vos séances y seront sauvegardées automatiquement.' }
  }
  const p = pluralS(s.count)
  return {
    ok: false,
    title: `${s.count} emplacement${p} cloud configuré${p}`,
    line: s.isDesktop ? "Testez la connexion pour vérifier l'accès." : "Ouvrez l'app desktop pour tester la connexion.",
  }
}

/** The usage's quota, else the managed destination's, else none. */
export function quotaOf(usage: ManagedUsage | null, managed: Destination | null): number | null {
  return usage?.quotaBytes ?? managed?.quota_bytes ?? null
}

/** 0 without quota or usage, else min(100, round(bytes × 100 / quota)). */
export function usagePercent(usage: ManagedUsage | null, quota: number | null): number {
  if (!usage || !quota) return 0
  return Math.min(100, Math.round((usage.bytes * 100) / quota))
}

/** The gauge takes the warning colour from this percent up. */
export const USAGE_WARNING_PERCENT = 90

/** "{n} fichier{s}". */
export const filesLabel = (n: number): string => `${n} fichier${pluralS(n)}`

/** The endpoint without a leading http:// or https://; anything else unchanged. */
export const endpointShown = (endpoint: string): string => endpoint.replace(/^https?:\/\//i, '')

/** The destination the public-gallery list shows: the user's, when listed, else the first. */
export function publicShown(list: readonly Destination[], chosen: string | null | undefined): string {
  if (chosen && list.some((d) => d.id === chosen)) return chosen
  return list[0]?.id ?? ''
}

export interface StatusView {
  kind: 'testing' | 'connected' | 'error' | 'untested'
  label: string
  /** The tooltip of "Connecté" on an own destination. */
  tip: string | null
}

/** What a destination's row shows of its last connection test (none: nothing). */
export function statusView(entry: DestinationStatus | undefined, own: boolean, isDesktop: boolean, bytes: (n: number) => string): StatusView | null {
  if (!entry) return own && !isDesktop ? { kind: 'untested', label: 'Non testé', tip: null } : null
  if (entry.state === 'testing') return { kind: 'testing', label: 'Test…', tip: null }
  if (entry.state === 'connected') {
    return { kind: 'connected', label: 'Connecté', tip: own ? `Contenu actuel du bucket : ${bytes(entry.totalSizeBytes || 0)}` : null }
  }
  return { kind: 'error', label: 'Erreur', tip: null }
}

export interface StorageSectionDeps {
  destinations: {
    destinations: Readonly<Ref<Destination[]>>
    managedDestination: Readonly<Ref<Destination | null>>
    isDesktop: boolean
    fetchUsage(): Promise<ManagedUsage>
    removeDestination(id: string): Promise<void>
    destroyVantelBucket(): Promise<void>
    testDestination(id: string): Promise<void>
  }
  auth: {
    user: Readonly<Ref<{ public_s3_destination_id?: string | null } | null>>
    updateProfile(changes: Record<string, unknown>): Promise<void>
  }
  startFirstBackup(destId: string): Promise<void>
}

/**
 * The section's state for one showing of the page. Made in the page's
 * setup, so its watcher ends with the page; `open` is called once the
 * destination list is known (the page's opening).
 */
export function createStorageSection(deps: StorageSectionDeps) {
  const d = deps.destinations
  const usage = shallowRef<ManagedUsage | null>(null)
  const quota = computed(() => quotaOf(usage.value, d.managedDestination.value))
  const percent = computed(() => usagePercent(usage.value, quota.value))
  const ownDestinations = computed(() => d.destinations.value.filter((x) => !x.managed))
  const isLast = computed(() => d.destinations.value.length === 1)
  let opened = false
  // Only the latest usage read writes `usage`.
  let usageCall = 0

  async function loadUsage(): Promise<void> {
    const mine = ++usageCall
    if (!d.managedDestination.value) {
      usage.value = null
      return
    }
    try {
      const u = await d.fetchUsage()
      if (mine === usageCall) usage.value = u
    } catch {
      if (mine === usageCall) usage.value = null
    }
  }

  function open(): void {
    opened = true
    void loadUsage()
  }
  // A managed storage created (from here or the sidebar's dialogs) or
  // destroyed changes the id.
  watch(() => d.managedDestination.value?.id ?? null, () => {
    if (opened) void loadUsage()
  })

  // Dialogs of adding and editing.
  const addChoiceOpen = shallowRef(false)
  const form = shallowRef<{ destination: Destination | null; readonly: boolean } | null>(null)
  const openAddChoice = () => void (addChoiceOpen.value = true)
  const closeAddChoice = () => void (addChoiceOpen.value = false)
  const openForm = (destination: Destination | null, readonly = false) => void (form.value = { destination, readonly })
  const closeForm = () => void (form.value = null)

  function firstBackup(id: string): void {
    // The new destination's status shows at once in the desktop window.
    if (d.isDesktop) void d.testDestination(id)
    void deps.startFirstBackup(id)
  }
  function chooseExternal(): void {
    addChoiceOpen.value = false
    openForm(null)
  }
  function managedCreated(record: Destination): void {
    addChoiceOpen.value = false
    firstBackup(String(record.id))
  }
  /**
   * The destination dialog saved: a new destination, or one that now points
   * elsewhere (`reconnect`), is tested and gets its first backup.
   */
  function formSaved(id: string, reconnect = false): void {
    const wasNew = form.value !== null && form.value.destination === null && !form.value.readonly
    form.value = null
    if (wasNew || reconnect) firstBackup(id)
  }

  // Disconnecting an own destination.
  const disconnecting = shallowRef<Destination | null>(null)
  const disconnect = useSaving('Erreur')
  function askDisconnect(x: Destination): void {
    disconnecting.value = x
    disconnect.error.value = ''
  }
  // A dialog stays while its action runs, so its outcome shows.
  const closeDisconnect = () => void (disconnect.saving.value || (disconnecting.value = null))
  async function confirmDisconnect(): Promise<void> {
    const x = disconnecting.value
    if (!x) return
    await disconnect.run(async () => {
      await d.removeDestination(x.id)
      if (disconnecting.value === x) disconnecting.value = null
    })
  }

  // Destroying the managed storage.
  const destroyOpen = shallowRef(false)
  const destroy = useSaving('Erreur')
  function openDestroy(): void {
    destroyOpen.value = true
    destroy.error.value = ''
  }
  const closeDestroy = () => void (destroy.saving.value || (destroyOpen.value = false))
  const confirmDestroy = () =>
    destroy.run(async () => {
      await d.destroyVantelBucket()
      usageCall++
      usage.value = null
      destroyOpen.value = false
    })

  // The public-gallery destination.
  const publicId = computed(() => publicShown(d.destinations.value, deps.auth.user.value?.public_s3_destination_id))
  const publicSave = useSaving('Erreur')
  async function choosePublic(id: string): Promise<void> {
    if (!id || id === (deps.auth.user.value?.public_s3_destination_id ?? null)) return
    await publicSave.run(() => deps.auth.updateProfile({ publicS3DestinationId: id }))
  }

  return {
    usage, quota, percent, ownDestinations, isLast, loadUsage, open,
    addChoiceOpen, openAddChoice, closeAddChoice, form, openForm, closeForm, chooseExternal, managedCreated, formSaved,
    disconnecting, disconnectBusy: disconnect.saving, disconnectError: disconnect.error, askDisconnect, closeDisconnect, confirmDisconnect,
    destroyOpen, destroyBusy: destroy.saving, destroyError: destroy.error, openDestroy, closeDestroy, confirmDestroy,
    publicId, publicSaving: publicSave.saving, publicError: publicSave.error, choosePublic,
  }
}

export type StorageSection = ReturnType<typeof createStorageSection>
