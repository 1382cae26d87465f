import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import type { Session } from '../shell/records'

const state = vi.hoisted(() => ({ desktop: true, flush: vi.fn(), validate: vi.fn(), repair: vi.fn(), download: vi.fn(), clear: vi.fn() }))

vi.mock('./useStorageActions', async () => {
  const { shallowRef: ref } = await import('vue')
  const report = ref<unknown>(null)
  const busy = ref(false)
  const store = {
    busy, report, get isDesktop() { return state.desktop },
    flushLocal: (...a: unknown[]) => state.flush(...a),
    validate: async (...a: unknown[]) => (report.value = await state.validate(...a)),
    repair: (...a: unknown[]) => state.repair(...a),
    downloadOriginals: (...a: unknown[]) => state.download(...a),
    clearReport: () => { state.clear(); report.value = null },
  }
  return { useStorageActions: () => store }
})
vi.mock('./useDestinations', async () => {
  const { shallowRef: ref, computed } = await import('vue')
  const destinations = ref([{ id: 'a', name: 'Maison', bucket: 'b-a' }, { id: 'b', name: 'Bureau', bucket: 'b-b' }])
  const status = ref({ a: { state: 'connected' }, b: { state: 'error' } })
  const store = {
    destinations, status, anyConnected: computed(() => true),
    destinationName: (id: string, fb?: string) => destinations.value.find((d) => d.id === id || d.bucket === id)?.name ?? fb ?? id,
  }
  return { useDestinations: () => store }
})
vi.mock('../shell/useSessions', () => ({ useSessions: () => ({ sessions: shallowRef([]) }) }))

const { default: StorageModal } = await import('./StorageModal.vue')

const session = (extra: Partial<Session> = {}): Session => ({
  id: 's1', name: 'Mariage', type: 'autre', shoot_date: null, created_at: '2025-01-01', location: null, client_id: null,
  photo_count: 3, video_count: 0, total_size_bytes: 2048, delete_protected: false, local_state: 'local', ...extra,
})
const button = (label: string) => [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
  state.desktop = true
})

describe('StorageModal', () => {
  test('a refused freeing keeps the confirmation open and shows the refusal', async () => {
    state.flush.mockRejectedValue(new Error('Espace local conservé : refus'))
    const w = mount(StorageModal, { props: { session: session() }, attachTo: document.body })
    await flushPromises()
    expect(document.body.textContent).toContain('En local · ')
    button('Libérer l\'espace local')!.click()
    await flushPromises()
    button('Libérer l\'espace')!.click()
    await flushPromises()
    expect(state.flush).toHaveBeenCalledWith('s1', 'originals')
    expect(document.body.textContent).toContain('Libérer l\'espace local ?')
    expect(document.body.textContent).toContain('Espace local conservé : refus')
    w.unmount()
  })

  test('a successful freeing closes the confirmation and shows the bytes freed', async () => {
    state.flush.mockResolvedValue(2048)
    const w = mount(StorageModal, { props: { session: session() }, attachTo: document.body })
    button("Libérer l'espace local")!.click()
    await flushPromises()
    button("Libérer l'espace")!.click()
    await flushPromises()
    expect(document.body.textContent).not.toContain("Libérer l'espace local ?")
    expect(document.body.textContent).toContain('libérés sur votre ordinateur. Vos originaux restent en sécurité dans le cloud — vous pouvez les retélécharger à tout moment.')
    w.unmount()
  })

  test('verification shows each destination; repair then verifies again; closing clears the report', async () => {
    state.validate.mockResolvedValueOnce({ destinations: [
      { destId: 'a', bucket: 'b-a', totalExpected: 3, totalFound: 3, missingFiles: [], extraFiles: [], error: null },
      { destId: 'b', bucket: 'b-b', totalExpected: 3, totalFound: 1, missingFiles: ['k1', 'k2'], extraFiles: [], error: null },
    ] }).mockResolvedValueOnce({ destinations: [] })
    state.repair.mockResolvedValue(2)
    const w = mount(StorageModal, { props: { session: session() }, attachTo: document.body })
    button('Vérifier la sauvegarde')!.click()
    await flushPromises()
    expect(document.body.textContent).toContain('Sauvegarde complète (3 fichiers)')
    expect(document.body.textContent).toContain('2 fichier(s) manquant(s)')
    button('Réparer')!.click()
    await flushPromises()
    expect(state.repair).toHaveBeenCalledWith('b', ['k1', 'k2'])
    expect(state.validate).toHaveBeenCalledTimes(2)
    button('Fermer')!.click()
    expect(state.clear).toHaveBeenCalled()
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  test('outside the desktop window: the state, the destinations, only "Fermer", and the hint', async () => {
    state.desktop = false
    const w = mount(StorageModal, { props: { session: session({ local_state: 'cloud' }) }, attachTo: document.body })
    const labels = [...document.body.querySelectorAll('button')].map((b) => b.textContent?.trim()).filter((t) => t === 'Fermer' || /Libérer|Télécharger|Vérifier/.test(t ?? ''))
    expect(labels).toEqual(['Fermer'])
    expect(document.body.textContent).toContain('Cloud — espace local libéré')
    expect(document.body.textContent).toContain('aperçus en cache')
    expect(document.body.textContent).toContain('Bureau')
    expect(document.body.textContent).toContain("Les actions de stockage local sont disponibles dans l'app desktop.")
    w.unmount()
  })
})
