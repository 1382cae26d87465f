import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import type { Cell } from './useBackups'

const m = vi.hoisted(() => ({ analyze: vi.fn(), start: vi.fn(), cancel: vi.fn() }))

vi.mock('./useBackups', async () => {
  const { shallowRef: ref, computed } = await import('vue')
  const matrix = ref<Record<string, Record<string, Cell>>>({})
  const store = {
    matrix, bucketInfo: ref({}), analyzing: ref(false), running: ref(false), cancelled: ref(false),
    activeSessionId: ref(null), targetDestIds: ref<string[]>([]), errorMessage: ref(null), analyzedAt: ref(null), isDesktop: true,
    hasGaps: computed(() => Object.values(matrix.value).some((r) => Object.values(r).some((c) => c.state !== 'synced'))),
    verified: ref(false),
    analyze: (...a: unknown[]) => m.analyze(...a), start: (...a: unknown[]) => m.start(...a), cancel: () => m.cancel(),
    gapsFor: (id: string) => Object.values(matrix.value).filter((r) => r[id] && r[id].state !== 'synced').length,
    cell: (s: string, d: string) => matrix.value[s]?.[d] ?? null,
  }
  return { useBackups: () => store }
})
vi.mock('./useDestinations', async (orig) => {
  const { shallowRef: ref } = await import('vue')
  const real = await orig<typeof import('./useDestinations')>()
  const destinations = ref([
    { id: 'c', name: 'Tiers', priority: 3 }, { id: 'a', name: 'Maison', priority: 1 }, { id: 'b', name: 'Bureau', priority: 2 },
  ])
  return { ...real, useDestinations: () => ({ destinations }) }
})
vi.mock('../shell/useSessions', async (orig) => {
  const { shallowRef: ref } = await import('vue')
  const real = await orig<typeof import('../shell/useSessions')>()
  const s = (id: string, name: string) => ({ id, name, shoot_date: '2025-06-01', created_at: '2025-06-01', photo_count: 10, video_count: 0, total_size_bytes: 1024, local_state: 'local' })
  const sessions = ref([s('s1', 'Mariage'), s('s2', 'Baptême')])
  return { ...real, useSessions: () => ({ sessions }) }
})

const { useBackups } = await import('./useBackups')
const { default: BackupCenterModal } = await import('./BackupCenterModal.vue')
const cell = (state: Cell['state'], validated: number, total: number, extra: Partial<Cell> = {}): Cell =>
  ({ state, validated, total, missingKeys: [], done: 0, fileTotal: 0, error: null, ...extra })

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
  useBackups().matrix.value = {}
})

describe('BackupCenterModal', () => {
  test('opening with an empty matrix analyses; three destinations give 852 pixels, columns by priority', async () => {
    const w = mount(BackupCenterModal, { attachTo: document.body })
    await flushPromises()
    expect(m.analyze).toHaveBeenCalledTimes(1)
    expect(document.body.innerHTML).toContain('852')
    const heads = [...document.body.querySelectorAll('th')].map((t) => t.textContent?.trim())
    expect(heads.slice(2).map((h) => h?.replace(/Sauvegarder$/, ''))).toEqual(['Maison', 'Bureau', 'Tiers'])
    expect(document.body.textContent).toContain('2 séances · 3 emplacements')
    w.unmount()
  })

  test('cells show their state and title; a session without cells shows the faint minus; "Tout sauvegarder" starts every gap', async () => {
    useBackups().matrix.value = {
      s1: { a: cell('synced', 10, 10), b: cell('partial', 3, 10, { missingKeys: ['k'] }), c: cell('error', 5, 5, { error: 'refusé' }) },
    }
    const w = mount(BackupCenterModal, { attachTo: document.body })
    await flushPromises()
    expect(m.analyze).not.toHaveBeenCalled()
    const titleOf = (s: string, d: string) => document.body.querySelector(`[data-session="${s}"] [data-cell="${d}"] [data-state]`)?.getAttribute('title')
    expect(titleOf('s1', 'a')).toBe('10 photos validées')
    expect(titleOf('s1', 'b')).toBe('3/10 photos validées')
    expect(titleOf('s1', 'c')).toBe('refusé')
    expect(document.body.querySelector('[data-session="s2"] [data-cell="a"] [data-state]')?.getAttribute('data-state')).toBe('none')
    const all = [...document.body.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Tout sauvegarder')!
    all.click()
    expect(m.start).toHaveBeenCalledWith()
    const one = [...document.body.querySelectorAll('button')].find((b) => b.getAttribute('title') === 'Sauvegarder 1 séance(s) vers Bureau')!
    one.click()
    expect(m.start).toHaveBeenCalledWith('b')
    w.unmount()
  })
})
