import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { deferred } from '../../cloud/testApi'
import { createFakeHost, type FakeHost } from '../../shell/host-fake'
import { createNavigationStore, type NavigationStore } from '../../shell/useNavigation'
import { createStorageStore, type StorageStore } from '../../shell/useStorage'
import { createUpdaterStore, type UpdaterStore } from '../../shell/useUpdater'
import {
  destination, fakeAuth, fakeConnect, fakeDestinations, fakeProducts, managed, product,
  type FakeDestinations,
} from './testStores'

const h = vi.hoisted(() => ({
  destinations: null as unknown as FakeDestinations,
  auth: null as unknown as ReturnType<typeof fakeAuth>,
  products: null as unknown as ReturnType<typeof fakeProducts>,
  connect: null as unknown as ReturnType<typeof fakeConnect>,
  updater: null as unknown as UpdaterStore,
  storage: null as unknown as StorageStore,
  nav: null as unknown as NavigationStore,
  first: null as unknown as ReturnType<typeof vi.fn<(id: string) => Promise<void>>>,
}))
vi.mock('../../cloud/useDestinations', async (orig) => ({ ...(await orig<object>()), useDestinations: () => h.destinations }))
vi.mock('../../shell/useAuth', async (orig) => ({ ...(await orig<object>()), useAuth: () => h.auth }))
vi.mock('../../shell/useUpdater', async (orig) => ({ ...(await orig<object>()), useUpdater: () => h.updater }))
vi.mock('../../shell/useStorage', async (orig) => ({ ...(await orig<object>()), useStorage: () => h.storage }))
vi.mock('../../shell/useNavigation', async (orig) => ({ ...(await orig<object>()), useNavigation: () => h.nav }))
vi.mock('./useProducts', async (orig) => ({ ...(await orig<object>()), useProducts: () => h.products }))
vi.mock('./useConnect', async (orig) => ({ ...(await orig<object>()), useConnect: () => h.connect }))
vi.mock('../../cloud/startFirstBackup', () => ({ startFirstBackup: (id: string) => h.first(id) }))
const { default: SettingsView } = await import('./SettingsView.vue')

let host: FakeHost
let wrapper: VueWrapper | null = null

/** The stores for one test; `desktop` decides the window. */
function stores(opts: { desktop?: boolean; destinations?: Parameters<typeof fakeDestinations>[0] } = {}) {
  const desktop = opts.desktop ?? false
  host = createFakeHost({ isDesktop: desktop })
  h.destinations = fakeDestinations({ desktop, ...opts.destinations })
  h.auth = fakeAuth()
  h.products = fakeProducts()
  h.connect = fakeConnect()
  h.updater = createUpdaterStore({ host })
  h.storage = createStorageStore({ host })
  h.nav = createNavigationStore()
  h.first = vi.fn(async () => {})
}

async function open(section?: string) {
  wrapper = mount(SettingsView, { attachTo: document.body })
  await flushPromises()
  if (section) {
    await wrapper.find(`[data-test="settings-nav-${section}"]`).trigger('click')
    await flushPromises()
  }
  return wrapper
}

const $ = (sel: string) => document.querySelector<HTMLElement>(sel)
const $$ = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => $(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null
const click = async (sel: string) => {
  $(sel)!.click()
  await flushPromises()
}

beforeEach(() => stores())
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('settings frame', () => {
  test('four sections in a browser, five in the desktop window; always opens on Application', async () => {
    await open()
    expect($$('[data-test^="settings-nav-"]').map((b) => b.textContent?.trim())).toEqual(['Application', 'Stockage', 'Filigrane', 'Boutique'])
    expect(text('[data-test="settings-title"]')).toBe('Application')
    expect(text('[data-test="settings-explanation"]')).toBe("L'apparence de Vantel et les catégories de vos séances.")
    expect($('[data-test="theme-row"]')).not.toBeNull()
    expect($('[data-test="session-types"]')).not.toBeNull()
    wrapper!.unmount()
    stores({ desktop: true })
    await open()
    expect($$('[data-test^="settings-nav-"]').map((b) => b.textContent?.trim()))
      .toEqual(['Application', 'Stockage', 'Filigrane', 'Boutique', 'Mises à jour'])
    expect(text('[data-test="settings-title"]')).toBe('Application')
  })

  test('a theme applies at once and is kept on the device', async () => {
    await open()
    await click('[data-test="theme-option"][data-theme-id="white"]')
    expect(document.documentElement.getAttribute('data-theme')).toBe('white')
    expect(localStorage.getItem('vantel2-theme')).toBe('white')
    expect($$('[data-test="theme-option"]').map((b) => [b.textContent?.trim(), b.classList.contains('on')]))
      .toEqual([['Vantel soft', false], ['Vantel dark', false], ['Vantel white', true]])
    await click('[data-test="theme-option"][data-theme-id="dark"]')
  })

  test('Stockage head: the backup centre only with destinations, the add button always', async () => {
    await open('storage')
    expect($('[data-test="storage-backup-center"]')).toBeNull()
    await click('[data-test="storage-add"]')
    expect($('[data-test="choice-managed"]')).not.toBeNull()
    h.destinations.destinations.value = [destination('a')]
    await flushPromises()
    await click('[data-test="storage-backup-center"]')
    expect(h.nav.backupCenterOpen.value).toBe(true)
    await click('[data-test="settings-nav-application"]')
    expect($('[data-test="storage-add"]')).toBeNull()
  })
})

describe('opening the page', () => {
  test('waits for the list only when not loaded, then the usage, the catalogue when not loaded, the status and the version', async () => {
    stores({ desktop: true, destinations: { list: [managed()], loaded: false } })
    h.products.loaded.value = false
    const list = deferred()
    h.destinations.fetchDestinations.mockImplementationOnce(() => list.promise.then(() => {}))
    await open()
    expect([h.destinations.fetchUsage, h.products.fetchProducts, h.connect.fetchStatus].map((f) => f.mock.calls.length)).toEqual([0, 0, 0])
    list.resolve({ status: 200 })
    await flushPromises()
    expect([h.destinations.fetchUsage, h.products.fetchProducts, h.connect.fetchStatus].map((f) => f.mock.calls.length)).toEqual([1, 1, 1])
    expect(host.calls.filter((c) => c.name === 'app.version')).toHaveLength(1)
    expect(h.updater.currentVersion.value).toBe('0.2.1')
  })

  test('a loaded list and catalogue are not fetched again', async () => {
    stores({ destinations: { list: [destination('a')] } })
    await open()
    expect([h.destinations.fetchDestinations, h.products.fetchProducts].map((f) => f.mock.calls.length)).toEqual([0, 0])
    expect(h.destinations.fetchUsage).not.toHaveBeenCalled()
    expect(h.connect.fetchStatus).toHaveBeenCalledTimes(1)
  })

  test('the window regaining the focus reads the payment status again, whatever the section; never after the page is gone', async () => {
    await open()
    window.dispatchEvent(new Event('focus'))
    await click('[data-test="settings-nav-storage"]')
    window.dispatchEvent(new Event('focus'))
    expect(h.connect.fetchStatus).toHaveBeenCalledTimes(3)
    wrapper!.unmount()
    wrapper = null
    window.dispatchEvent(new Event('focus'))
    expect(h.connect.fetchStatus).toHaveBeenCalledTimes(3)
  })

  test('left during the first wait: nothing follows, no focus listener stays behind', async () => {
    stores({ destinations: { list: [managed()], loaded: false } })
    const list = deferred()
    h.destinations.fetchDestinations.mockImplementationOnce(() => list.promise.then(() => {}))
    await open()
    wrapper!.unmount()
    wrapper = null
    list.resolve({ status: 200 })
    await flushPromises()
    window.dispatchEvent(new Event('focus'))
    expect([h.destinations.fetchUsage, h.connect.fetchStatus].map((f) => f.mock.calls.length)).toEqual([0, 0])
  })
})

describe('Stockage section', () => {
  const connected = { state: 'connected' as const, totalObjects: 3, totalSizeBytes: 3072, error: null }

  test('summary and rows: one connected and one untested counts 1 in the singular; the endpoint without its scheme', async () => {
    stores({ desktop: true, destinations: { list: [destination('a', { endpoint: 'https://s3.example.test/x' }), destination('b', { endpoint: 'minio.lan:9000' })], status: { a: connected } } })
    await open('storage')
    expect(text('[data-test="storage-summary-title"]')).toBe('1 emplacement cloud connecté')
    expect($('[data-test="storage-summary"]')!.classList.contains('summary--ok')).toBe(true)
    expect($$('[data-test="own-where"]').map((e) => e.textContent)).toEqual(['bucket-a · s3.example.test/x', 'bucket-b · minio.lan:9000'])
    expect($$('[data-test="own-row"]').map((r) => r.querySelector('[data-test="dest-status"]')?.textContent?.trim() ?? null)).toEqual(['Connecté', null])
    expect($('[data-test="dest-status"]')!.getAttribute('title')).toBe('Contenu actuel du bucket : 3.0 Ko')
    await click('[data-test="own-row"]:nth-child(2) [data-test="own-test"]')
    expect(h.destinations.testDestination).toHaveBeenCalledWith('b')
    expect($('[data-test="local-folder"]')).not.toBeNull()
  })

  test('two untested in a browser: configured in the plural, the desktop hint, "Non testé" per row, no test button', async () => {
    stores({ destinations: { list: [destination('a'), destination('b')] } })
    await open('storage')
    expect(text('[data-test="storage-summary-title"]')).toBe('2 emplacements cloud configurés')
    expect(text('[data-test="storage-summary-line"]')).toBe("Ouvrez l'app desktop pour tester la connexion.")
    expect($$('[data-test="own-row"] [data-test="dest-status"]').map((e) => e.textContent?.trim())).toEqual(['Non testé', 'Non testé'])
    expect($('[data-test="own-test"]')).toBeNull()
    expect($('[data-test="local-folder"]')).toBeNull()
  })

  test.each([
    ['95 % draws the warning colour', { bytes: 950, objects: 12, quotaBytes: 1000 }, '95', true, '950 o utilisés sur 1000 o', '12 fichiers'],
    ['above the quota fills to 100 %', { bytes: 1200, objects: 1, quotaBytes: 1000 }, '100', true, '1.2 Ko utilisés sur 1000 o', '1 fichier'],
    ['0 bytes: no "s"', { bytes: 0, objects: 0, quotaBytes: 1000 }, '0', false, '0 o utilisé sur 1000 o', '0 fichier'],
  ])('managed usage: %s', async (_what, u, percent, warn, line, files) => {
    stores({ destinations: { list: [managed()] } })
    h.destinations.fetchUsage.mockResolvedValue(u)
    await open('storage')
    expect($('[data-test="usage-gauge"]')!.dataset.percent).toBe(percent)
    expect($('[data-test="usage-gauge"]')!.classList.contains('gauge--warn')).toBe(warn)
    expect(text('[data-test="usage-text"]')).toBe(line)
    expect(text('[data-test="usage-files"]')).toBe(files)
  })

  test("a refused usage: 0 o used, the record's quota, no file count; created from the dialog, the usage is read", async () => {
    stores({ destinations: { list: [managed('m', 5 * 1024 ** 3)] } })
    h.destinations.fetchUsage.mockRejectedValue(new Error('Usage indisponible'))
    await open('storage')
    expect(text('[data-test="usage-text"]')).toBe('0 o utilisé sur 5.0 Go')
    expect($('[data-test="usage-files"]')).toBeNull()
    expect($('[data-test="usage-gauge"]')!.dataset.percent).toBe('0')
  })

  test('a managed storage created from the add dialog: the usage is read, the first backup starts', async () => {
    stores({ destinations: { list: [] } })
    await open('storage')
    expect(text('[data-test="storage-empty"]')).toContain('Aucun stockage')
    expect($('[data-test="public-destination"]')).toBeNull()
    h.destinations.fetchUsage.mockResolvedValue({ bytes: 0, objects: 0, quotaBytes: 5 * 1024 ** 3 })
    await click('[data-test="storage-empty-add"]')
    await click('[data-test="choice-managed"]')
    expect($('[data-test="choice-managed"]')).toBeNull()
    expect(h.destinations.fetchUsage).toHaveBeenCalledTimes(1)
    expect(h.first).toHaveBeenCalledWith('new-m')
    expect(text('[data-test="usage-text"]')).toBe('0 o utilisé sur 5.0 Go')
    expect(text('[data-test="usage-files"]')).toBe('0 fichier')
  })

  test('"SUPPRIMER" for disconnecting the only destination, not beside the managed storage; always for destroying', async () => {
    stores({ destinations: { list: [destination('own')] } })
    await open('storage')
    await click('[data-test="own-disconnect"]')
    expect(text('[data-test="disconnect-last"]')).toContain("C'est votre dernier stockage cloud")
    expect($('.vt-confirm__typed input')).not.toBeNull()
    expect(($('[data-confirm]') as HTMLButtonElement).disabled).toBe(true)
    wrapper!.unmount()

    stores({ destinations: { list: [managed(), destination('own', { name: 'Wasabi' })] } })
    h.destinations.fetchUsage.mockResolvedValue({ bytes: 2048, objects: 2, quotaBytes: null })
    await open('storage')
    await click('[data-test="own-disconnect"]')
    expect(text('[data-test="disconnect-confirm"]')).toBe('La destination Wasabi sera retirée de Vantel. Les fichiers déjà présents dans votre bucket ' +
      'restent en place — ils ne sont pas effacés, vous pouvez les récupérer à tout moment.')
    expect($('.vt-confirm__typed input')).toBeNull()
    h.destinations.removeDestination.mockRejectedValueOnce(new Error('Suppression impossible'))
    await click('[data-confirm]')
    expect(text('[data-test="disconnect-error"]')).toBe('Suppression impossible')
    await click('[data-confirm]')
    expect($('[data-test="disconnect-confirm"]')).toBeNull()
    expect(h.destinations.removeDestination.mock.calls).toEqual([['own'], ['own']])

    await click('[data-test="managed-destroy"]')
    expect(text('[data-test="destroy-confirm"]')).toBe("⚠️ Action irréversible. Tout le contenu de votre stockage Vantel (2 fichiers, 2.0 Ko) sera " +
      "définitivement supprimé du cloud, et le stockage lui-même sera détruit sur nos serveurs. Les fichiers dont l'original n'est plus " +
      'présent sur cet ordinateur seront perdus. Cette action ne peut pas être annulée.')
    const field = $('.vt-confirm__typed input') as HTMLInputElement
    field.value = 'SUPPRIMER'
    field.dispatchEvent(new Event('input'))
    await flushPromises()
    await click('[data-confirm]')
    expect(h.destinations.destroyVantelBucket).toHaveBeenCalledTimes(1)
    expect($('[data-test="managed-card"]')).toBeNull()
  })

  test('public list: disabled with one destination; a stale id shows the first; a choice saves; a failure shows under the row', async () => {
    stores({ destinations: { list: [destination('a', { name: 'A' })] } })
    await open('storage')
    const select = () => $('[data-test="public-select"]') as HTMLSelectElement
    expect([select().disabled, select().value]).toEqual([true, 'a'])
    wrapper!.unmount()

    stores({ destinations: { list: [managed('m'), destination('b', { name: 'B' })] } })
    h.auth.user.value = { ...h.auth.user.value!, public_s3_destination_id: 'gone' }
    await open('storage')
    expect([select().disabled, select().value]).toEqual([false, 'm'])
    select().value = 'b'
    select().dispatchEvent(new Event('change'))
    await flushPromises()
    expect(h.auth.updateProfile.mock.calls).toEqual([[{ publicS3DestinationId: 'b' }]])
    expect(select().value).toBe('b')
    h.auth.updateProfile.mockRejectedValueOnce(new Error(''))
    select().value = 'm'
    select().dispatchEvent(new Event('change'))
    await flushPromises()
    expect(text('[data-test="public-error"]')).toBe('Erreur')
    expect(select().value).toBe('b')
  })

  test('a destination added from the form: the dialog closes and its first backup starts; an edit starts none', async () => {
    stores({ destinations: { list: [destination('a')] } })
    await open('storage')
    await click('[data-test="own-edit"]')
    await click('[data-test="dest-save"]')
    expect(h.destinations.updateDestination).toHaveBeenCalledTimes(1)
    expect($('[data-test="destination-form"]')).toBeNull()
    await click('[data-test="storage-add"]')
    await click('[data-test="choice-external"]')
    for (const [field, value] of [['dest-name', 'Mon S3'], ['dest-endpoint', 'http://127.0.0.1:9'], ['dest-bucket', 'b'], ['dest-access', 'k'], ['dest-secret', 's']]) {
      const el = $(`[data-test="${field}"]`) as HTMLInputElement
      el.value = value
      el.dispatchEvent(new Event('input'))
    }
    await click('[data-test="dest-save"]')
    expect(h.first.mock.calls).toEqual([['new']])
    expect($('[data-test="destination-form"]')).toBeNull()
  })
})

describe('local library folder', () => {
  beforeEach(() => {
    stores({ desktop: true })
    h.storage.defaultDir.value = '/home/anne/Images/VantelLibrary'
  })
  const pick = (answer: unknown) => (host.services['dialog.open'] = () => answer)

  test('the default folder; cancel or the same folder opens nothing; another asks, then is kept in the store file', async () => {
    await open('storage')
    expect(text('[data-test="local-folder-path"]')).toBe('/home/anne/Images/VantelLibrary')
    expect(text('[data-test="local-folder-line"]')).toBe('Dans votre dossier Images (VantelLibrary). Vos fichiers importés y sont stockés avant et après la sauvegarde cloud.')
    expect($('[data-test="local-folder-default"]')).toBeNull()
    for (const answer of [null, ['/home/anne/Images/VantelLibrary']]) {
      pick(answer)
      await click('[data-test="local-folder-change"]')
      expect($('[data-test="local-folder-confirm"]')).toBeNull()
    }
    pick(['/mnt/disque/Photos'])
    await click('[data-test="local-folder-change"]')
    expect(text('.vt-modal__title')).toBe('Changer de dossier local ?')
    expect(text('[data-test="local-folder-pending"]')).toBe('/mnt/disque/Photos')
    expect(text('[data-confirm]')).toBe('Utiliser ce dossier')
    await click('[data-confirm]')
    expect($('[data-test="local-folder-confirm"]')).toBeNull()
    expect([h.storage.localDir.value, host.store.get('localDestination'), host.saves]).toEqual(['/mnt/disque/Photos', '/mnt/disque/Photos', 1])
    expect(text('[data-test="local-folder-line"]')).toContain('Dossier personnalisé.')

    await click('[data-test="local-folder-default"]')
    expect(text('.vt-modal__title')).toBe('Revenir au dossier par défaut ?')
    expect(text('[data-confirm]')).toBe('Revenir au dossier par défaut')
    await click('[data-confirm]')
    expect([h.storage.localDir.value, host.store.has('localDestination'), host.saves]).toEqual([null, false, 2])
    expect($('[data-test="local-folder-default"]')).toBeNull()
  })

  test('the chosen folder being the default itself: the arrow opens nothing; before the default is known the path reads "…"', async () => {
    h.storage.localDir.value = '/home/anne/Images/VantelLibrary'
    await open('storage')
    await click('[data-test="local-folder-default"]')
    expect($('[data-test="local-folder-confirm"]')).toBeNull()
    h.storage.localDir.value = null
    h.storage.defaultDir.value = null
    await flushPromises()
    expect(text('[data-test="local-folder-path"]')).toBe('…')
  })

  test('a store file that cannot be written keeps the dialog open with its text; the choice holds for this run', async () => {
    host.services['store.save'] = () => {
      throw new Error('disque plein')
    }
    pick('/mnt/autre')
    await open('storage')
    await click('[data-test="local-folder-change"]')
    await click('[data-confirm]')
    expect(text('[data-test="local-folder-error"]')).toBe('disque plein')
    expect(h.storage.localDir.value).toBe('/mnt/autre')
  })
})

describe('Boutique section', () => {
  const hd = product('hd', { type: 'digital_unit', label: 'Fichier Haute Définition', default_price_cents: 1250, default_on: true, is_hd_unit: true })

  test('rows: the high-definition product can only be edited; a pack with and without size; prices; a product switched off', async () => {
    h.products = fakeProducts([hd, product('p1', { type: 'digital_pack', label: 'Pack 10', pack_size: 10, default_price_cents: 5000 }),
      product('p2', { type: 'digital_pack', label: 'Pack', pack_size: null }), product('p3', { label: 'Toile', active: false })])
    await open('shop')
    const rows = $$('[data-test="product-row"]')
    const cell = (r: HTMLElement, t: string) => r.querySelector<HTMLButtonElement>(`[data-test="${t}"]`)!
    expect(rows.map((r) => [r.querySelector('[data-test="product-type-line"]')!.textContent,
      r.querySelector('[data-test="product-row-price"]')!.textContent!.replace(/\s/g, ' ')])).toEqual([
      ["À l'unité", '12,50 €'], ['Pack · 10 photos', '50 €'], ['Pack', '10 €'], ['Tirage', '10 €']])
    expect(['product-default', 'product-active', 'product-edit', 'product-delete'].map((t) => cell(rows[0], t).disabled)).toEqual([true, true, false, true])
    expect(cell(rows[0], 'product-delete').title).toBe('Le Fichier Haute Définition ne peut pas être supprimé')
    expect(text('[data-test="product-hd"]')).toBe('Toujours présent')
    expect([rows[0].classList.contains('off'), rows[3].classList.contains('off')]).toEqual([false, true])
    expect([cell(rows[1], 'product-default').title, cell(rows[0], 'product-active').title, cell(rows[3], 'product-active').title])
      .toEqual(['Proposer par défaut', 'Désactiver', 'Activer'])
    cell(rows[0], 'product-edit').click()
    await flushPromises()
    expect(text('.vt-modal__title')).toBe('Modifier le produit')
  })

  test('a switch sends its one key; a failure shows on the catalogue line until the next', async () => {
    h.products = fakeProducts([product('p1', { default_on: false, active: true })])
    await open('shop')
    await click('[data-test="product-default"]')
    await click('[data-test="product-active"]')
    expect(h.products.updateProduct.mock.calls).toEqual([['p1', { defaultOn: true }], ['p1', { active: false }]])
    h.products.updateProduct.mockRejectedValueOnce(new Error('Modification impossible'))
    await click('[data-test="product-active"]')
    expect(text('[data-test="catalogue-error"]')).toBe('Modification impossible')
    await click('[data-test="product-active"]')
    expect($('[data-test="catalogue-error"]')).toBeNull()
  })

  test.each([
    ['star', 'product-default', { defaultOn: true }],
    ['eye', 'product-active', { active: false }],
  ])('the %s ignores presses while its write runs: a double press sends one request', async (_, test, body) => {
    h.products = fakeProducts([product('p1', { default_on: false, active: true })])
    const held = deferred()
    h.products.updateProduct.mockImplementationOnce(() => held.promise.then(() => {}))
    await open('shop')
    $(`[data-test="${test}"]`)!.click()
    $(`[data-test="${test}"]`)!.click()
    await flushPromises()
    expect($(`[data-test="${test}"]`)!.getAttribute('aria-busy')).toBe('true')
    // The other switch of the row is free meanwhile.
    await click(test === 'product-default' ? '[data-test="product-active"]' : '[data-test="product-default"]')
    held.resolve({ status: 200 })
    await flushPromises()
    expect(h.products.updateProduct.mock.calls.filter(([, b]) => JSON.stringify(b) === JSON.stringify(body))).toHaveLength(1)
    expect($(`[data-test="${test}"]`)!.getAttribute('aria-busy')).toBe('false')
    await click(`[data-test="${test}"]`)
    expect(h.products.updateProduct.mock.calls.filter(([, b]) => JSON.stringify(b) === JSON.stringify(body))).toHaveLength(2)
  })

  test('the error belongs to its action: a failed switch is not shown in the next deletion dialog', async () => {
    h.products = fakeProducts([product('p1', { label: 'Toile' })])
    await open('shop')
    h.products.updateProduct.mockRejectedValueOnce(new Error('Échec du changement'))
    await click('[data-test="product-default"]')
    expect(text('[data-test="catalogue-error"]')).toBe('Échec du changement')
    await click('[data-test="product-delete"]')
    expect($('[data-test="product-delete-error"]')).toBeNull()
    h.products.removeProduct.mockRejectedValueOnce(new Error('Suppression impossible'))
    await click('[data-confirm]')
    expect(text('[data-test="product-delete-error"]')).toBe('Suppression impossible')
    await click('.vt-modal [aria-label="Fermer"]')
    await click('[data-test="product-delete"]')
    expect($('[data-test="product-delete-error"]')).toBeNull()
  })

  test('a refused deletion keeps the dialog with its text, and writes it on the catalogue line; success drops the row', async () => {
    h.products = fakeProducts([product('p1', { label: 'Toile' })])
    await open('shop')
    await click('[data-test="product-delete"]')
    expect(text('[data-test="product-delete-confirm"]')).toBe('Le produit « Toile » ne sera plus proposé sur vos livraisons. Les commandes déjà passées ne sont pas touchées.')
    h.products.removeProduct.mockRejectedValueOnce(new Error('Suppression impossible'))
    await click('[data-confirm]')
    expect([text('[data-test="product-delete-error"]'), text('[data-test="catalogue-error"]')]).toEqual(['Suppression impossible', 'Suppression impossible'])
    await click('[data-confirm]')
    expect($('[data-test="product-delete-confirm"]')).toBeNull()
    expect($$('[data-test="product-row"]')).toHaveLength(0)
  })

  test.each([
    ['no status', null, 'Paiements non activés', null, false],
    ['not configured', { configured: false, connected: false, chargesEnabled: false, livemode: false }, 'Paiements non activés', null, false],
    ['configured, not connected', { configured: true, connected: false, chargesEnabled: false, livemode: true }, 'Non connecté', 'Connecter mon compte Stripe', false],
    ['connected, payments pending, test mode', { configured: true, connected: true, chargesEnabled: false, livemode: false }, 'Validation en attente', 'Continuer la configuration', true],
    ['ready', { configured: true, connected: true, chargesEnabled: true, livemode: true }, 'Prêt à encaisser', null, false],
  ])('payment state: %s', async (_what, status, label, button, testMode) => {
    h.connect = fakeConnect(status)
    await open('shop')
    expect(text('[data-test="payments-state"]')).toBe(label)
    expect(text('[data-test="payments-onboard"]')).toBe(button)
    expect($('[data-test="payments-test-mode"]') !== null).toBe(testMode)
  })

  test('onboarding is deaf to a second click while it runs; its failure shows on the row; the store error too', async () => {
    h.connect = fakeConnect({ configured: true, connected: false, chargesEnabled: false, livemode: true })
    const answer = deferred()
    h.connect.startOnboarding.mockImplementationOnce(() => answer.promise.then(() => {}))
    await open('shop')
    await click('[data-test="payments-onboard"]')
    await click('[data-test="payments-onboard"]')
    expect(h.connect.startOnboarding).toHaveBeenCalledTimes(1)
    expect(($('[data-test="payments-onboard"]') as HTMLButtonElement).disabled).toBe(true)
    answer.reject(new Error('Impossible de démarrer la configuration de l’encaissement'))
    await flushPromises()
    expect(text('[data-test="onboarding-error"]')).toBe('Impossible de démarrer la configuration de l’encaissement')
    expect(($('[data-test="payments-onboard"]') as HTMLButtonElement).disabled).toBe(false)
    h.connect.error.value = 'Statut indisponible'
    await flushPromises()
    expect(text('[data-test="payments-error"]')).toBe('Statut indisponible')
  })
})

describe('Mises à jour section', () => {
  beforeEach(() => stores({ desktop: true }))

  test('a block per phase: none, up to date, the card (notes on several lines), download with and without length, ready, error', async () => {
    await open('updates')
    const u = h.updater
    expect(text('[data-test="update-version"]')).toBe('Vantel 0.2.1')
    expect($('[data-test="update-card"], [data-test="update-up-to-date"], [data-test="update-error"]')).toBeNull()
    u.phase.value = 'up-to-date'
    await flushPromises()
    expect([...$('[data-test="update-up-to-date"]')!.querySelectorAll('div div')].map((e) => e.textContent))
      .toEqual(['Vous êtes à jour', 'Vantel 0.2.1 est la dernière version disponible.'])
    u.latestVersion.value = '0.3.0'
    u.releaseNotes.value = 'Corrections\nPlus rapide'
    u.phase.value = 'available'
    await flushPromises()
    expect(text('[data-test="update-latest"]')).toBe('Vantel 0.3.0')
    expect($('[data-test="update-notes"]')!.textContent).toBe('Corrections\nPlus rapide')
    expect($('[data-test="update-install"]')).not.toBeNull()
    expect($('[data-test="settings-update-dot"]')!.title).toBe('Mise à jour disponible')
    u.phase.value = 'downloading'
    u.downloaded.value = 5000
    await flushPromises()
    expect([text('[data-test="update-received"]'), text('[data-test="update-percent"]')]).toEqual(['Téléchargement… 4.9 Ko', '0 %'])
    expect($('[data-test="settings-update-dot"]')).toBeNull()
    expect(($('[data-test="update-installing"]') as HTMLButtonElement).disabled).toBe(true)
    expect(($('[data-test="update-check"]') as HTMLButtonElement).disabled).toBe(true)
    u.contentLength.value = 8000
    await flushPromises()
    expect([text('[data-test="update-received"]'), text('[data-test="update-percent"]')]).toEqual(['Téléchargement… 4.9 Ko sur 7.8 Ko', '63 %'])
    u.downloaded.value = 9000
    await flushPromises()
    expect(text('[data-test="update-percent"]')).toBe('100 %')
    u.phase.value = 'ready'
    await flushPromises()
    expect(text('[data-test="update-ready-hint"]')).toBe('Téléchargée et vérifiée. Redémarrez Vantel pour passer en 0.3.0.')
    host.services['process.restart'] = () => null
    await click('[data-test="update-restart"]')
    expect(host.calls.some((c) => c.name === 'process.restart')).toBe(true)
    u.phase.value = 'error'
    await flushPromises()
    expect(text('[data-test="update-error-text"]')).toBe('Vérifiez votre connexion et réessayez.')
    u.errorMsg.value = 'La signature du paquet de mise à jour ne correspond pas'
    await flushPromises()
    expect(text('[data-test="update-error-text"]')).toBe('La signature du paquet de mise à jour ne correspond pas')
  })

  test('a check while the start-up one runs changes nothing; when that one ends its outcome shows', async () => {
    const answer = deferred()
    host.services['updater.check'] = () => answer.promise.then(() => ({ version: '0.3.0', notes: '' }))
    void h.updater.checkOnLaunch()
    await open('updates')
    await click('[data-test="update-check"]')
    expect(h.updater.phase.value).toBe('idle')
    expect(host.calls.filter((c) => c.name === 'updater.check')).toHaveLength(1)
    answer.resolve({ status: 200 })
    await flushPromises()
    expect(text('[data-test="update-card"] .block__title')).toBe('Mise à jour disponible Vantel 0.3.0')
  })

  test('"Vérifier maintenant" shows the check turning, then its outcome', async () => {
    const answer = deferred()
    host.services['updater.check'] = () => answer.promise.then(() => null)
    await open('updates')
    await click('[data-test="update-check"]')
    expect(h.updater.phase.value).toBe('checking')
    expect(($('[data-test="update-check"]') as HTMLButtonElement).disabled).toBe(true)
    expect($('[data-test="update-check"] .vt-set-spin')).not.toBeNull()
    answer.resolve({ status: 200 })
    await flushPromises()
    expect($('[data-test="update-up-to-date"]')).not.toBeNull()
  })
})
