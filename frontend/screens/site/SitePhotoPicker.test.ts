import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import { setApi } from '../../shell/api'
import type { PhotoRef, Session } from '../../shell/records'
import { useSessions } from '../../shell/useSessions'
import SitePhotoPicker from './SitePhotoPicker.vue'
import { useSite } from './useSite'

// The store's own calls (addresses of the chosen photos) go to a service that knows nothing.
setApi(scriptedApi({}).api)
const site = useSite()
const sessions = useSessions()
let w: VueWrapper | null = null

const ok = (body: unknown): Answer => ({ status: 200, body })
const session = (id: string, name: string, photo_count: number): Session => ({
  id, name, type: 'mariage', shoot_date: '2025-06-14', created_at: '2025-06-14T10:00:00Z', location: null, client_id: null,
  photo_count, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'cloud',
})
const photo = (id: string, session_id: string, format = 'jpg') => ({ id, session_id, format, original_filename: `${id}.${format}` })

/** Two sessions: s1 with three photos (thumbnails for two), s2 with two. */
function standardRoutes(): Record<string, Route> {
  return {
    'GET /api/photos/session/s1': () => ok([photo('a', 's1'), photo('b', 's1', 'heic'), photo('c', 's1')]),
    'GET /api/photos/session/s1/urls': () => ok({ urls: { a: { thumbUrl: 'https://cdn.test/a.jpg' }, c: { thumbUrl: 'https://cdn.test/c.jpg' } } }),
    'GET /api/photos/session/s2': () => ok([photo('d', 's2'), photo('e', 's2')]),
    'GET /api/photos/session/s2/urls': () => ok({ urls: {} }),
  }
}

let seen: { method: string; path: string }[] = []
let answer: Promise<PhotoRef[] | null>
let resolve: ReturnType<typeof vi.spyOn>

async function open(multi: boolean, routes: Record<string, Route> = standardRoutes(), list = [session('s1', 'Mariage', 3), session('s2', 'Portraits', 2)]) {
  const scripted = scriptedApi(routes)
  seen = scripted.seen
  setApi(scripted.api)
  sessions.sessions.value = list
  answer = site.requestPhotos(multi)
  resolve = vi.spyOn(site, 'resolvePicker')
  w = mount(SitePhotoPicker, { attachTo: document.body })
  await vi.advanceTimersByTimeAsync(0)
}

const q = (sel: string) => document.querySelector(`[data-test="${sel}"]`) as HTMLElement | null
const qa = (sel: string) => [...document.querySelectorAll(`[data-test="${sel}"]`)] as HTMLElement[]
const cell = (id: string) => document.querySelector(`[data-photo-id="${id}"]`) as HTMLElement
const click = async (el: Element | null) => {
  ;(el as HTMLElement).click()
  await vi.advanceTimersByTimeAsync(0)
}
const title = () => document.querySelector('.vt-modal__title')?.textContent

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  site.reset()
})
afterEach(() => {
  w?.unmount()
  w = null
  site.reset()
  sessions.sessions.value = []
  setApi(null)
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.replaceChildren()
})

describe('single choice', () => {
  test('titled "Choisir une photo"; pressing a photo answers it at once, once', async () => {
    await open(false)
    expect(title()).toBe('Choisir une photo')
    expect(qa('picker-cancel')).toHaveLength(1)
    expect(q('picker-add')).toBeNull()
    await click(cell('c'))
    expect(resolve).toHaveBeenCalledTimes(1)
    expect(await answer).toEqual([{ photoId: 'c', sessionId: 's1' }])
    w!.unmount()
    w = null
    expect(resolve).toHaveBeenCalledTimes(1)
  })

  test.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the close button', () => (document.querySelector('.vt-modal__close') as HTMLElement).click()],
    ['the backdrop', () => document.querySelector('.vt-modal-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['"Annuler"', () => q('picker-cancel')!.click()],
  ])('%s answers with nothing, once', async (_, close) => {
    await open(false)
    close()
    close()
    await vi.advanceTimersByTimeAsync(0)
    expect(resolve).toHaveBeenCalledTimes(1)
    expect(resolve).toHaveBeenCalledWith(null)
    expect(await answer).toBeNull()
  })
})

describe('several photos', () => {
  test('three photos in two sessions come back in the order pressed; pressing one again removes it', async () => {
    await open(true)
    expect(title()).toBe('Ajouter des photos au site')
    expect(q('picker-count')).toBeNull()
    expect(q('picker-add')!.textContent!.trim()).toBe('Ajouter')
    expect(q('picker-add')!.hasAttribute('disabled')).toBe(true)
    await click(cell('c'))
    await click(qa('picker-session')[1])
    await click(cell('e'))
    await click(qa('picker-session')[0])
    await click(cell('a'))
    expect(q('picker-count')!.textContent).toBe('3 photos sélectionnées')
    expect(q('picker-count')!.querySelector('b')!.textContent).toBe('3')
    expect(q('picker-add')!.textContent!.trim()).toBe('Ajouter 3')
    await click(cell('c'))
    expect(q('picker-count')!.textContent).toBe('2 photos sélectionnées')
    expect(q('picker-add')!.textContent!.trim()).toBe('Ajouter 2')
    await click(cell('c'))
    await click(q('picker-add'))
    expect(resolve).toHaveBeenCalledTimes(1)
    expect(await answer).toEqual([{ photoId: 'e', sessionId: 's2' }, { photoId: 'a', sessionId: 's1' }, { photoId: 'c', sessionId: 's1' }])
  })

  test('one chosen reads "1 photo sélectionnée"; a chosen cell carries the filled tick', async () => {
    await open(true)
    await click(cell('a'))
    expect(q('picker-count')!.textContent).toBe('1 photo sélectionnée')
    expect(cell('a').classList.contains('chosen')).toBe(true)
    expect(cell('a').querySelector('.tick.on')).not.toBeNull()
    expect(cell('b').querySelector('.tick.on')).toBeNull()
  })
})

describe('sessions and photos', () => {
  test('sessions in the list\'s order with date and count; the first is shown; its two calls made once per opening', async () => {
    await open(true)
    expect(qa('picker-session').map((b) => [b.querySelector('.sname')!.textContent, b.querySelector('.smeta')!.textContent]))
      .toEqual([['Mariage', '14 juin · 3'], ['Portraits', '14 juin · 2']])
    expect(qa('picker-session')[0].classList.contains('on')).toBe(true)
    await click(qa('picker-session')[1])
    await click(qa('picker-session')[0])
    expect(seen.map((r) => r.path)).toEqual([
      '/api/photos/session/s1', '/api/photos/session/s1/urls', '/api/photos/session/s2', '/api/photos/session/s2/urls',
    ])
  })

  test('a photo without a thumbnail address shows its format in capitals', async () => {
    await open(true)
    expect(cell('a').querySelector('img')!.getAttribute('src')).toBe('https://cdn.test/a.jpg')
    expect(cell('a').querySelector('img')!.getAttribute('loading')).toBe('lazy')
    expect(cell('b').querySelector('img')).toBeNull()
    expect(cell('b').textContent!.trim()).toBe('HEIC')
  })

  test('"Chargement…" while the shown session loads; a session without photos says so', async () => {
    const held = deferred()
    await open(true, { ...standardRoutes(), 'GET /api/photos/session/s1': () => held.promise, 'GET /api/photos/session/s2': () => ok([]) })
    expect(q('picker-loading')!.textContent).toBe('Chargement…')
    held.resolve(ok([photo('a', 's1')]))
    await vi.advanceTimersByTimeAsync(0)
    expect(q('picker-loading')).toBeNull()
    expect(qa('picker-cell')).toHaveLength(1)
    await click(qa('picker-session')[1])
    expect(q('picker-empty')!.textContent!.trim()).toBe('Cette séance n\'a pas de photo.')
  })

  test('refused records leave the session empty and are asked again when it is shown again', async () => {
    let refuse = true
    await open(true, { ...standardRoutes(), 'GET /api/photos/session/s1': () => (refuse ? { status: 500, body: { error: 'x' } } : ok([photo('a', 's1')])) })
    expect(q('picker-empty')).not.toBeNull()
    expect(console.error).toHaveBeenCalledWith('SitePhotoPicker load error:', expect.anything())
    refuse = false
    await click(qa('picker-session')[1])
    await click(qa('picker-session')[0])
    expect(qa('picker-cell')).toHaveLength(1)
    expect(seen.filter((r) => r.path === '/api/photos/session/s1')).toHaveLength(2)
  })

  test('a session id enters the paths as one encoded segment', async () => {
    await open(true, {}, [session('a/../b', 'Bizarre', 0)])
    expect(seen.map((r) => r.path)).toEqual(['/api/photos/session/a%2F..%2Fb', '/api/photos/session/a%2F..%2Fb/urls'])
  })

  test('no sessions: the hint; the first session to arrive is shown', async () => {
    await open(true, standardRoutes(), [])
    expect(q('picker-sessions')!.textContent!.trim()).toBe('Aucune séance — importez d\'abord des photos.')
    sessions.sessions.value = [session('s2', 'Portraits', 2), session('s1', 'Mariage', 3)]
    await vi.advanceTimersByTimeAsync(0)
    expect(qa('picker-session')[0].classList.contains('on')).toBe(true)
    expect(qa('picker-cell').map((c) => c.dataset.photoId)).toEqual(['d', 'e'])
  })

  test('sign-out closes the picker with nothing; its unmount answers nothing more', async () => {
    await open(true)
    await click(cell('a'))
    resolve.mockRestore()
    const after = vi.spyOn(site, 'resolvePicker')
    site.reset()
    expect(await answer).toBeNull()
    w!.unmount()
    w = null
    expect(after).not.toHaveBeenCalled()
  })
})

test('a late answer after the picker closed changes nothing', async () => {
  const held = deferred()
  await open(true, { ...standardRoutes(), 'GET /api/photos/session/s1/urls': () => held.promise })
  q('picker-cancel')!.click()
  await nextTick()
  held.resolve(ok({ urls: { a: { thumbUrl: 'https://cdn.test/late.jpg' } } }))
  await vi.advanceTimersByTimeAsync(0)
  expect(resolve).toHaveBeenCalledTimes(1)
})
