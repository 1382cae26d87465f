// The loupe and the full-screen viewer: their helpers, then both views over
// a media store on a scripted service.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { scriptedApi, type Route } from '../../cloud/testApi'
import { pushDialog, removeDialog } from '../../shell/dialogStack'
import { setHost } from '../../shell/host'
import { createFakeHost } from '../../shell/host-fake'
import type { Photo } from '../../shell/records'
import type { PhotosStore } from './usePhotos'
import {
  centredScroll, focusKeyAction, imageCandidates, loupeKeyAction, positionText, sizeText, stripDotOf, swipeStep,
} from './viewer'

const holder = vi.hoisted(() => ({ store: null as unknown as PhotosStore }))
vi.mock('./usePhotos', async (original) => ({ ...(await original<typeof import('./usePhotos')>()), usePhotos: () => holder.store }))

setHost(createFakeHost({ isDesktop: false }))
const { createPhotosStore, normalizePhoto } = await import('./usePhotos')
const { default: LoupeView } = await import('./LoupeView.vue')
const { default: FocusView } = await import('./FocusView.vue')

const id = (n: number) => `0a1b2c3d-0000-4000-8000-${String(n).padStart(12, '0')}`
const rec = (n: number, extra: Record<string, unknown> = {}) =>
  ({ id: id(n), session_id: 's1', original_filename: `IMG_${n}.JPG`, format: 'jpg', width: 6000, height: 4000, ...extra })

/** A plain-browser store loaded with `items` (their signed previews and thumbnails). */
async function storeWith(items: Record<string, unknown>[], withoutUrls: string[] = []): Promise<PhotosStore> {
  const urls = Object.fromEntries(items.filter((r) => !withoutUrls.includes(String(r.id)))
    .map((r) => [r.id, { thumbUrl: `https://s/${r.id}/thumb.jpg`, previewUrl: `https://s/${r.id}/preview.jpg` }]))
  const routes: Record<string, Route> = {
    '/api/photos/session/s1': () => ({ status: 200, body: items }),
    '/api/photos/session/s1/urls': () => ({ status: 200, body: { urls } }),
  }
  const { api } = scriptedApi(routes)
  const never = { value: false }
  const store = createPhotosStore({
    api, token: () => 'tok', host: createFakeHost({ isDesktop: false }), cacheDir: async () => '', fetchSessions: async () => {},
    destinations: { loaded: shallowRef(true), destinationCount: shallowRef(1), resolveConfigs: async () => [], readyAccountPrefix: async () => 'u',
      accountPrefix: () => 'u', lacks: () => false, testAll: async () => {} },
    importer: { busy: shallowRef(false), phase: shallowRef('idle'), activeSessionId: shallowRef(null), sessionsWithSyncFailures: shallowRef(new Set()) },
    videos: { jobOf: () => never.value, failures: shallowRef(new Map()), posterVersion: shallowRef(new Map()), resume: async () => {} },
  })
  await store.load('s1')
  holder.store = store
  return store
}

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

const key = (k: string, target: EventTarget = document.body) => {
  const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
  target.dispatchEvent(ev)
  return ev
}

describe('helpers', () => {
  test('image candidates: preview, previewAlt, web, thumb, webAlt, thumbAlt, the empty ones left out', () => {
    expect(imageCandidates({ thumb: 't', preview: 'p', web: 'w', thumbAlt: 'ta', previewAlt: 'pa', webAlt: 'wa' }))
      .toEqual(['p', 'pa', 'w', 't', 'wa', 'ta'])
    expect(imageCandidates({ thumb: 't', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: 'wa' })).toEqual(['t', 'wa'])
    expect(imageCandidates({ thumb: '', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '' })).toEqual([])
  })

  test('position and size texts', () => {
    const list = [1, 2, 3].map((n) => normalizePhoto(rec(n)))
    expect(positionText(list, id(3))).toBe('3 / 3')
    expect(positionText(list, id(9))).toBe('')
    expect(positionText(list, null)).toBe('')
    expect(sizeText({ width: 6000, height: 4000 })).toBe('6000 × 4000')
    expect(sizeText({ width: 6000, height: null })).toBe('')
  })

  test.each([[206, 902, 92, 0], [2000, 902, 92, 1595], [500, 1000, 92, 46], [454, 1000, 92, 0]])(
    'a thumbnail at %i in a strip of %i: scrolled to %i', (left, strip, thumb, want) => expect(centredScroll(left, strip, thumb)).toBe(want))

  test.each([['synced', 'synced'], ['pending', 'pending'], ['unsynced', 'unsynced'], [undefined, 'pending'], ['odd', 'pending']])(
    'filmstrip dot of %s', (state, want) => expect(stripDotOf({ sync_state: state as string | undefined })).toBe(want))

  test.each([[100, 50, 0], [100, 49, 1], [100, 150, 0], [100, 151, -1], [null, 0, 0]])(
    'a swipe from %s to %i steps %i', (x0, x1, step) => expect(swipeStep(x0, x1)).toBe(step))

  test('loupe and viewer keys', () => {
    const at = (key: string, target: EventTarget | null = null) => ({ key, ctrlKey: false, metaKey: false, target })
    const field = Object.assign(document.createElement('input'), { type: 'text' })
    const free = { viewerOpen: false, dialogOpen: false, hasLoupeItem: true }
    expect(loupeKeyAction(at('ArrowRight'), free)).toEqual({ step: 1 })
    expect(loupeKeyAction(at('ArrowLeft'), free)).toEqual({ step: -1 })
    expect(loupeKeyAction(at('Enter'), free)).toEqual({ open: true })
    expect(loupeKeyAction(at('Enter'), { ...free, hasLoupeItem: false })).toBeNull()
    expect(loupeKeyAction(at('ArrowRight'), { ...free, viewerOpen: true })).toBeNull()
    expect(loupeKeyAction(at('ArrowRight'), { ...free, dialogOpen: true })).toBeNull()
    expect(loupeKeyAction(at('ArrowRight', field), free)).toBeNull()
    expect(focusKeyAction(at('Escape'), { dialogOpen: false, video: true })).toEqual({ close: true })
    expect(focusKeyAction(at(' '), { dialogOpen: false, video: false })).toEqual({ close: true })
    expect(focusKeyAction(at(' '), { dialogOpen: false, video: true })).toBeNull()
    expect(focusKeyAction(at('ArrowLeft'), { dialogOpen: false, video: true })).toEqual({ step: -1 })
    expect(focusKeyAction(at('Escape'), { dialogOpen: true, video: false })).toBeNull()
    expect(focusKeyAction(at('ArrowRight', field), { dialogOpen: false, video: false })).toBeNull()
  })
})

describe('LoupeView', () => {
  const strip = () => [...document.querySelectorAll<HTMLElement>('[data-test="strip-thumb"]')].map((b) => b.dataset.id)
  const active = () => document.querySelector<HTMLElement>('[data-test="strip-thumb"].active')?.dataset.id

  test('the loupe follows the list: the first item when none is set, and again when the loupe item leaves the list', async () => {
    const store = await storeWith([rec(1), rec(2), rec(3)])
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    expect(store.loupeId.value).toBe(id(1))
    expect([...store.selectedIds.value]).toEqual([id(1)])
    expect(strip()).toEqual([id(1), id(2), id(3)])
    expect(active()).toBe(id(1))
    store.setLoupe(id(2))
    store.photos.value = store.photos.value.filter((p: Photo) => p.id !== id(2))
    await flushPromises()
    expect(store.loupeId.value).toBe(id(1))
    const caption = document.querySelector('[data-test="loupe-caption"]')?.textContent ?? ''
    for (const part of ['IMG_1.JPG', '1 / 2', '6000 × 4000']) expect(caption).toContain(part)
  })

  test('arrows wrap at both ends; Enter opens the viewer on the loupe item', async () => {
    const store = await storeWith([rec(1), rec(2), rec(3)])
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    expect(key('ArrowLeft').defaultPrevented).toBe(true)
    expect(store.loupeId.value).toBe(id(3))
    key('ArrowRight')
    expect(store.loupeId.value).toBe(id(1))
    key('Enter')
    expect(store.focusId.value).toBe(id(1))
    // While the viewer is open the loupe keys do nothing.
    expect(key('ArrowRight').defaultPrevented).toBe(false)
    expect(store.loupeId.value).toBe(id(1))
  })

  test('keys typed in a field or while a dialog is open do not move the loupe', async () => {
    const store = await storeWith([rec(1), rec(2)])
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    const field = document.body.appendChild(Object.assign(document.createElement('input'), { type: 'text' }))
    key('ArrowRight', field)
    expect(store.loupeId.value).toBe(id(1))
    const dialog = pushDialog()
    key('ArrowRight')
    removeDialog(dialog)
    expect(store.loupeId.value).toBe(id(1))
    key('ArrowRight')
    expect(store.loupeId.value).toBe(id(2))
  })

  test('one item: no previous or next buttons, the arrows stay on it', async () => {
    const store = await storeWith([rec(1)])
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    expect(document.querySelector('[data-test="loupe-prev"]')).toBeNull()
    expect(document.querySelector('[data-test="loupe-next"]')).toBeNull()
    key('ArrowRight')
    expect(store.loupeId.value).toBe(id(1))
  })

  test('the large image falls back through its candidates; an item without any shows its format', async () => {
    const store = await storeWith([rec(1), rec(2), rec(3, { format: 'cr3' })], [id(3)])
    store.setLoupe(id(1))
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    const img = () => document.querySelector<HTMLImageElement>('[data-test="loupe-img"]')
    expect(img()?.getAttribute('src')).toBe(`https://s/${id(1)}/preview.jpg`)
    img()!.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(img()?.getAttribute('src')).toBe(`https://s/${id(1)}/thumb.jpg`)
    img()!.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(img()).toBeNull()
    expect(document.querySelector('[data-test="loupe-format"]')).toBeNull()
    // The next item starts again from its first candidate.
    key('ArrowRight')
    await flushPromises()
    expect(img()?.getAttribute('src')).toBe(`https://s/${id(2)}/preview.jpg`)
    key('ArrowRight')
    await flushPromises()
    expect(img()).toBeNull()
    expect(document.querySelector('[data-test="loupe-format"]')?.textContent).toBe('CR3')
  })

  test('the filmstrip dot reads sync_state, warning without one', async () => {
    await storeWith([rec(1, { sync_state: 'synced' }), rec(2), rec(3, { sync_state: 'unsynced' })])
    wrapper = mount(LoupeView, { attachTo: document.body })
    await flushPromises()
    expect([...document.querySelectorAll<HTMLElement>('[data-test="strip-dot"]')].map((d) => d.dataset.state))
      .toEqual(['synced', 'pending', 'unsynced'])
  })
})

describe('FocusView', () => {
  async function viewer(items: Record<string, unknown>[], at: number) {
    const store = await storeWith(items)
    store.openFocus(id(at))
    wrapper = mount(FocusView, { attachTo: document.body })
    await flushPromises()
    return store
  }

  test('Escape closes the viewer and goes no further: a bubbling listener never sees it', async () => {
    const store = await viewer([rec(1), rec(2)], 1)
    const below = vi.fn()
    document.addEventListener('keydown', below)
    const ev = key('Escape', document.body)
    document.removeEventListener('keydown', below)
    expect(ev.defaultPrevented).toBe(true)
    expect(below).not.toHaveBeenCalled()
    expect(store.focusId.value).toBeNull()
  })

  test('Space closes on a photo; on a video it goes on to the player and the viewer stays', async () => {
    const store = await viewer([rec(1), rec(2, { media_type: 'video', format: 'mp4', duration_ms: 7000 })], 2)
    const below = vi.fn()
    document.addEventListener('keydown', below)
    const onVideo = key(' ')
    expect(onVideo.defaultPrevented).toBe(false)
    expect(below).toHaveBeenCalledTimes(1)
    expect(store.focusId.value).toBe(id(2))
    expect(document.querySelector('[data-test="focus-bar"]')?.textContent).toContain('0:07')
    key('ArrowRight')
    expect(below).toHaveBeenCalledTimes(2)
    expect(store.focusId.value).toBe(id(1))
    await flushPromises()
    key(' ')
    document.removeEventListener('keydown', below)
    expect(below).toHaveBeenCalledTimes(2)
    expect(store.focusId.value).toBeNull()
  })

  test('a dialog above the viewer keeps its keys; so does a text field', async () => {
    const store = await viewer([rec(1), rec(2)], 1)
    const dialog = pushDialog()
    key('Escape')
    key('ArrowRight')
    removeDialog(dialog)
    expect(store.focusId.value).toBe(id(1))
    const field = document.body.appendChild(Object.assign(document.createElement('input'), { type: 'text' }))
    key(' ', field)
    expect(store.focusId.value).toBe(id(1))
  })

  test('a swipe longer than 50 px steps; 50 px does nothing; the selection does not follow', async () => {
    const store = await viewer([rec(1), rec(2), rec(3)], 1)
    store.selectOne(id(1))
    const root = document.querySelector('[data-test="focus"]')!
    const swipe = (from: number, to: number) => {
      root.dispatchEvent(Object.assign(new Event('touchstart', { bubbles: true }), { changedTouches: [{ clientX: from, clientY: 10 }] }))
      root.dispatchEvent(Object.assign(new Event('touchend', { bubbles: true }), { changedTouches: [{ clientX: to, clientY: 300 }] }))
    }
    swipe(300, 250)
    expect(store.focusId.value).toBe(id(1))
    swipe(300, 249)
    expect(store.focusId.value).toBe(id(2))
    swipe(100, 151)
    expect(store.focusId.value).toBe(id(1))
    swipe(100, 150)
    expect(store.focusId.value).toBe(id(1))
    swipe(100, 151)
    expect(store.focusId.value).toBe(id(3))
    expect([...store.selectedIds.value]).toEqual([id(1)])
  })

  test('a click on the dark ground closes; a click on the image does not', async () => {
    const store = await viewer([rec(1), rec(2)], 2)
    document.querySelector<HTMLElement>('[data-test="focus-img"]')!.click()
    expect(store.focusId.value).toBe(id(2))
    document.querySelector<HTMLElement>('[data-test="focus-stage"]')!.click()
    expect(store.focusId.value).toBeNull()
  })

  test('one item: no previous or next buttons', async () => {
    await viewer([rec(1)], 1)
    expect(document.querySelector('[data-test="focus-prev"]')).toBeNull()
    expect(document.querySelector('[data-test="focus-bar"]')?.textContent).toContain('1 / 1')
  })
})
