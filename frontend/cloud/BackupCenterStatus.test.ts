// The backup centre's status line with the real store: the shield line
// "Tout est sauvegardé et vérifié" only after an analysis that answered and
// found no gap; before any analysis, after a failed one and in a plain
// browser no status line at all.
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { createFakeHost } from '../shell/host-fake'
import { scriptedApi } from './testApi'
import type { BackupsStore } from './useBackups'

const shared = vi.hoisted(() => ({ store: null as BackupsStore | null }))
vi.mock('./useBackups', async (orig) => {
  const real = await orig<typeof import('./useBackups')>()
  return { ...real, useBackups: () => shared.store }
})
const lists = vi.hoisted(() => ({ destinations: null as unknown, sessions: null as unknown }))
vi.mock('./useDestinations', async (orig) => {
  const real = await orig<typeof import('./useDestinations')>()
  return { ...real, useDestinations: () => ({ destinations: lists.destinations }) }
})
vi.mock('../shell/useSessions', async (orig) => {
  const real = await orig<typeof import('../shell/useSessions')>()
  return { ...real, useSessions: () => ({ sessions: lists.sessions }) }
})

const { createBackupsStore } = await import('./useBackups')
const { readDestination } = await import('./useDestinations')
const { default: BackupCenterModal } = await import('./BackupCenterModal.vue')

const SHIELD = 'Tout est sauvegardé et vérifié'
const GAPS = 'Le chiffre de chaque cellule = photos validées (tous les fichiers présents à la bonne taille).'
const dest = (id: string, priority: number) =>
  readDestination({ id, name: `Dest ${id}`, endpoint: 'http://s3', bucket: `b-${id}`, region: '', access_key_id: 'k', priority, managed: false, quota_bytes: null })
const session = (id: string) => ({ id, name: `Séance ${id}`, shoot_date: '2025-06-01', created_at: '2025-06-01', photo_count: 2, video_count: 0, total_size_bytes: 10, local_state: 'local' })
const row = (validated: number, total: number) => ({ bucket: '', validated, total, missingKeys: validated < total ? ['k'] : [], error: null })
const bucket = { bucket: '', bytes: 10, objects: 2, reachable: true, error: null }
const complete = { buckets: [bucket], sessions: [{ sessionId: 's1', dests: [row(2, 2)] }] }
const gap = { buckets: [bucket], sessions: [{ sessionId: 's1', dests: [row(1, 2)] }] }

function open(desktop: boolean, answers: (() => unknown)[]) {
  const destinations = shallowRef([dest('a', 1)])
  lists.destinations = destinations
  lists.sessions = shallowRef([session('s1')])
  const { api } = scriptedApi({ 'GET /api/photos/all': () => ({ status: 200, body: [{ id: 'm1', session_id: 's1', format: 'jpg' }] }) })
  const h = createFakeHost({ isDesktop: desktop, commands: { analyze_backups: () => (answers.shift() ?? (() => complete))() } })
  shared.store = createBackupsStore({
    api, host: h,
    destinations: {
      destinations,
      fetchCredentials: async (id) => ({ name: id, endpoint: 'http://s3', bucket: `b-${id}`, region: '', accessKeyId: 'k', secretAccessKey: 's' }),
      readyAccountPrefix: async () => 'u1',
      revision: () => 0,
      observe: () => {},
    },
    sessions: { sessions: lists.sessions as never, fetchSessions: async () => {} },
    cacheDir: async () => '/lib',
  })
  const w = mount(BackupCenterModal, { attachTo: document.body })
  const status = () => document.body.querySelector('[data-test="bc-status"]')?.textContent?.trim() ?? null
  return { w, store: shared.store, status, destinations }
}

afterEach(() => {
  document.body.innerHTML = ''
  shared.store = null
})

describe('the backup centre status line', () => {
  test.each([
    { name: 'plain browser: no analysis, no status line', desktop: false, answers: [], status: null },
    { name: 'failed analysis: its error, no status line', desktop: true, answers: [() => { throw 'Service error (HTTP 500): boom' }], status: null },
    { name: 'an analysis with a gap: the cell legend', desktop: true, answers: [() => gap], status: GAPS },
    { name: 'a complete analysis: the shield line', desktop: true, answers: [() => complete], status: SHIELD },
  ])('$name', async ({ desktop, answers, status: want }) => {
    const { w, status } = open(desktop, [...answers])
    await flushPromises()
    expect(status()).toBe(want)
    expect(document.body.textContent?.includes(SHIELD)).toBe(want === SHIELD)
    w.unmount()
  })

  test('a later failed re-check takes the shield away; a destination added since the analysis is not verified', async () => {
    const { w, store, status, destinations } = open(true, [() => complete, () => { throw 'Service error (HTTP 503): down' }, () => complete])
    await flushPromises()
    expect(status()).toBe(SHIELD)
    document.body.querySelector<HTMLButtonElement>('[data-test="bc-recheck"]')!.click()
    await flushPromises()
    expect(store.errorMessage.value).toBe('Service error (HTTP 503): down')
    expect(status()).toBeNull()
    await store.analyze()
    await flushPromises()
    expect(status()).toBe(SHIELD)
    destinations.value = [...destinations.value, dest('b', 2)]
    await flushPromises()
    expect(status()).toBeNull()
    w.unmount()
  })
})
