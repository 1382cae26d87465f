import { describe, expect, test, vi } from 'vitest'
import { createDropHandler, importablePaths } from './drop'
import type { Session } from './records'
import { moveHighlight, search } from './search'
import { modifierCap, shortcutOf } from './shortcuts'
import { createNavigationStore } from './useNavigation'
import { createThemeStore, readTheme, THEME_KEY, THEMES } from './useTheme'

const S = (id: string, over: Partial<Session> = {}): Session => ({
  id, name: id, type: 'autre', shoot_date: null, created_at: '2025-01-01T00:00:00Z', location: null, client_id: null,
  photo_count: 0, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'local', ...over,
})
const labels: Record<string, string> = { mariage: 'Mariage', portrait: 'Portrait', autre: 'Autre' }
const typeLabel = (t: string) => labels[t] ?? t

describe('search', () => {
  const clients = [{ id: 'c1', name: 'Claire Martin', email: 'claire@ex.test' }, { id: 'c2', name: 'Hugo', email: null }]
  const deliveries = [{ id: 'd1', name: 'Galerie', session_name: 'Mariage Claire' }, { id: 'd2', name: 'Tirages', session_name: null }]
  const sessions = [
    S('s1', { name: 'Mariage Claire', type: 'mariage', shoot_date: '2025-06-14', client_id: 'c1' }),
    S('s2', { name: 'Studio', type: 'portrait', location: 'Annecy' }),
    S('s3', { name: 'Famille', client_id: 'c1' }),
  ]
  const src = { sessions, clients, deliveries, typeLabel }

  test.each([
    ['   ', []],
    ['claire', [['session', 's1', 'Mariage · 14 juin · Claire Martin'], ['session', 's3', 'Autre · Claire Martin'],
      ['client', 'c1', 'claire@ex.test'], ['delivery', 'd1', 'Mariage Claire']]],
    ['ANNECY', [['session', 's2', 'Portrait']]],
    ['portrait', [['session', 's2', 'Portrait']]],
    ['hugo', [['client', 'c2', '']]],
    ['tirages', [['delivery', 'd2', '']]],
    ['zzz', []],
  ])('%j', (q, want) => {
    const flat = search(q, src).flatMap((g) => g.items.map((r) => [r.kind, r.id, r.sub]))
    expect(flat).toEqual(want)
  })

  test('group labels in order; limits 6, 4, 4 in list order', () => {
    const many = {
      sessions: Array.from({ length: 7 }, (_, i) => S(`s${i}`, { name: `x${i}` })),
      clients: Array.from({ length: 5 }, (_, i) => ({ id: `c${i}`, name: `x${i}`, email: null })),
      deliveries: Array.from({ length: 5 }, (_, i) => ({ id: `d${i}`, name: `x${i}`, session_name: null })),
      typeLabel,
    }
    const groups = search('x', many)
    expect(groups.map((g) => [g.label, g.items.map((r) => r.id).join(',')])).toEqual([
      ['Séances', 's0,s1,s2,s3,s4,s5'], ['Clients', 'c0,c1,c2,c3'], ['Livraisons', 'd0,d1,d2,d3'],
    ])
  })

  test.each([[0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [5, 1, 0, 0]] as const)('highlight %i %i of %i → %i', (i, step, n, want) =>
    expect(moveHighlight(i, step, n)).toBe(want))
})

describe('shortcuts', () => {
  const k = (key: string, mods: Partial<{ metaKey: boolean; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) =>
    ({ key, metaKey: false, ctrlKey: false, altKey: false, ...mods })
  test.each([
    [k('n', { ctrlKey: true }), 'new-session'],
    [k('N', { metaKey: true }), 'new-session'],
    [k('N', { ctrlKey: true, shiftKey: true }), 'new-session'],
    [k('k', { ctrlKey: true }), 'search'],
    [k('n', { ctrlKey: true, altKey: true }), null],
    [k('n'), null],
    [k('j', { ctrlKey: true }), null],
  ])('%j → %s', (ev, want) => expect(shortcutOf(ev)).toBe(want))
  test('key caps', () => {
    expect(modifierCap('linux')).toBe('Ctrl')
    expect(modifierCap('macos')).toBe('⌘')
  })
})

describe('drop', () => {
  test.each([
    [['/a/IMG_1.JPG', '/a/notes.txt'], ['/a/IMG_1.JPG']],
    [['/a/folder', '/a/.jpg', '/a/x.tar.gz'], []],
    [['/v/clip.MOV', '/v/b.m2ts', '/p/i.heic', '/p/i.HEIF', '/p/x.webp'], ['/v/clip.MOV', '/v/b.m2ts', '/p/i.heic', '/p/i.HEIF', '/p/x.webp']],
    [[1, null, '/a/b.png'], ['/a/b.png']],
  ])('%j keeps %j', (paths, want) => expect(importablePaths(paths)).toEqual(want))

  function handler(over: Partial<{ logged: boolean; delivery: boolean; busy: boolean; selected: string | null }> = {}) {
    const o = { logged: true, delivery: false, busy: false, selected: null as string | null, ...over }
    const importFiles = vi.fn(async () => {})
    const importToNewSession = vi.fn(async () => {})
    const d = createDropHandler({
      isLoggedIn: () => o.logged, deliveryOpen: () => o.delivery, importBusy: () => o.busy,
      selectedSessionId: () => o.selected, importFiles, importToNewSession,
    })
    return { d, importFiles, importToNewSession }
  }

  test('enter and over show the overlay, leave and drop hide it; a drop goes to the selected session', async () => {
    const { d, importFiles, importToNewSession } = handler({ selected: 's1' })
    d.handle('host:drag-enter', { paths: [] })
    expect(d.overlay.value).toBe(true)
    d.handle('host:drag-leave', null)
    expect(d.overlay.value).toBe(false)
    d.handle('host:drag-over', {})
    await d.handle('host:drop', { paths: ['/x/a.JPG', '/x/b.txt'] })
    expect(d.overlay.value).toBe(false)
    expect(importFiles).toHaveBeenCalledWith(['/x/a.JPG'], 's1')
    expect(importToNewSession).not.toHaveBeenCalled()
  })

  test('without a selection a new session is made', async () => {
    const { d, importToNewSession } = handler()
    await d.handle('host:drop', { paths: ['/x/a.mp4'] })
    expect(importToNewSession).toHaveBeenCalledWith(['/x/a.mp4'])
  })

  test.each([
    ['a delivery open', { delivery: true }],
    ['signed out', { logged: false }],
    ['an import running', { busy: true }],
  ])('nothing with %s', (_n, over) => {
    const { d, importFiles, importToNewSession } = handler({ ...over, selected: 's1' })
    d.handle('host:drag-enter', {})
    if ('delivery' in over) expect(d.overlay.value).toBe(false)
    expect(d.handle('host:drop', { paths: ['/x/a.jpg'] })).toBeNull()
    expect(importFiles).not.toHaveBeenCalled()
    expect(importToNewSession).not.toHaveBeenCalled()
  })

  test('only unsupported files: nothing', () => {
    const { d, importToNewSession } = handler()
    expect(d.handle('host:drop', { paths: ['/x/readme.md', '/x/dir'] })).toBeNull()
    expect(importToNewSession).not.toHaveBeenCalled()
  })
})

describe('navigation', () => {
  test('go clears the open delivery and the filter; openDelivery keeps the view', () => {
    const n = createNavigationStore()
    expect([n.view.value, n.newSessionOpen.value, n.searchQuery.value, n.searchFocusTick.value, n.openDeliveryId.value,
      n.deliveriesSessionId.value, n.backupCenterOpen.value, n.highlightClientId.value]).toEqual(['library', false, '', 0, null, null, false, null])
    n.go('clients')
    n.openDelivery('d1')
    expect([n.view.value, n.openDeliveryId.value]).toEqual(['clients', 'd1'])
    n.openSessionDeliveries('s1')
    expect([n.view.value, n.openDeliveryId.value, n.deliveriesSessionId.value]).toEqual(['deliveries', null, 's1'])
    n.openDelivery('d2')
    n.go('settings')
    expect([n.view.value, n.openDeliveryId.value, n.deliveriesSessionId.value]).toEqual(['settings', null, null])
  })

  test('new session, search focus, backup centre, client highlight', () => {
    const n = createNavigationStore()
    n.go('site')
    n.openDelivery('d1')
    n.openNewSession()
    expect([n.view.value, n.openDeliveryId.value, n.newSessionOpen.value]).toEqual(['library', null, true])
    n.closeNewSession()
    n.focusSearch()
    n.focusSearch()
    expect(n.searchFocusTick.value).toBe(2)
    n.openBackupCenter()
    expect(n.backupCenterOpen.value).toBe(true)
    n.closeBackupCenter()
    n.openClient('c1')
    expect([n.view.value, n.highlightClientId.value]).toEqual(['clients', 'c1'])
    n.clearClientHighlight()
    expect(n.highlightClientId.value).toBeNull()
  })
})

describe('theme', () => {
  test.each([['light', 'soft'], ['soft', 'soft'], ['white', 'white'], ['dark', 'dark'], ['blue', 'dark'], [null, 'dark']] as const)(
    'stored %j reads %s', (raw, want) => expect(readTheme(raw)).toBe(want))

  test('load applies without writing back; setTheme stores and mirrors', () => {
    const map = new Map<string, string>([[THEME_KEY, 'light']])
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: vi.fn((k: string, v: string) => void map.set(k, v)) }
    const root = document.createElement('html')
    const t = createThemeStore({ storage, root })
    expect(t.theme.value).toBe('soft')
    expect(root.getAttribute('data-theme')).toBe('soft')
    expect(storage.setItem).not.toHaveBeenCalled()
    t.setTheme('white')
    expect(map.get(THEME_KEY)).toBe('white')
    expect(root.getAttribute('data-theme')).toBe('white')
    expect(THEMES.map((x) => [x.id, x.label])).toEqual([['soft', 'Vantel soft'], ['dark', 'Vantel dark'], ['white', 'Vantel white']])
  })
})
