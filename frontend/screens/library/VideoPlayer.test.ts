// The video player over a fake media store, video job queue and host.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { setHost } from '../../shell/host'
import { createFakeHost } from '../../shell/host-fake'
import { normalizePhoto, type PhotoSources } from './usePhotos'
import { afterError, frameTime, pickedImage, playingAddress, remoteAddress } from './videoPlayer'

const fake = vi.hoisted(() => ({
  sources: {} as Record<string, Record<string, string>>,
  jobs: new Set<string>(),
  desktop: true,
  refreshed: [] as string[][],
  setPoster: null as unknown as (record: { id?: string }, source: unknown, watermark: unknown) => Promise<void>,
}))
vi.mock('./usePhotos', async (original) => ({
  ...(await original<typeof import('./usePhotos')>()),
  usePhotos: () => ({
    get isDesktop() { return fake.desktop },
    srcFor: (id: string) => ({ thumb: '', preview: '', web: '', thumbAlt: '', previewAlt: '', webAlt: '', ...fake.sources[id] }),
    refreshDisplay: async (ids: string[]) => void fake.refreshed.push([...ids]),
  }),
}))
vi.mock('../../media/useVideoJobs', async (original) => ({
  ...(await original<typeof import('../../media/useVideoJobs')>()),
  useVideoJobs: () => ({
    jobOf: (id: string) => (fake.jobs.has(id) ? { stage: 'encoding', percent: 40, height: 1080, sessionId: 's1' } : null),
    setPoster: (record: { id?: string }, source: unknown, watermark: unknown) => fake.setPoster(record, source, watermark),
  }),
}))
const WATERMARK = { enabled: true, text: '© Studio' }
vi.mock('../../shell/useAuth', () => ({ useAuth: () => ({ user: shallowRef({ id: 'u1', watermark_config: WATERMARK }) }) }))

const dialog = vi.fn<() => unknown>(() => null)
setHost(createFakeHost({ isDesktop: true, services: { 'dialog.open': () => dialog() } }))
const { default: VideoPlayer } = await import('./VideoPlayer.vue')

const V1 = '0a1b2c3d-0000-4000-8000-0000000000f1'
const V2 = '0a1b2c3d-0000-4000-8000-0000000000f2'
const video = (id: string) => normalizePhoto({ id, session_id: 's1', original_filename: `${id}.mp4`, format: 'mp4', media_type: 'video' })
const LOCAL = 'vantel2-file://localhost/%2Flib%2Fv%2Fvideo_1080.mp4'
const SIGNED = 'https://api.test/files/u1/v/v1/video_1080.mp4?sig=x'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  fake.sources = {}
  fake.jobs.clear()
  fake.desktop = true
  fake.refreshed = []
  dialog.mockReset()
  dialog.mockImplementation(() => null)
})

function player(id = V1) {
  wrapper = mount(VideoPlayer, { props: { photo: video(id) }, attachTo: document.body })
  return wrapper
}
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const videoEl = () => q<HTMLVideoElement>('[data-test="video"]')
const label = () => q('[data-test="video-label"]')?.textContent
const disabled = (test: string) => q<HTMLButtonElement>(`[data-test="${test}"]`)?.disabled

describe('stream choice', () => {
  test.each([
    ['starts on the main address', { video: LOCAL, videoAlt: SIGNED }, { alternate: false, gaveUp: false }, LOCAL],
    ['the alternate once switched', { video: LOCAL, videoAlt: SIGNED }, { alternate: true, gaveUp: false }, SIGNED],
    ['nothing once given up', { video: LOCAL, videoAlt: SIGNED }, { alternate: true, gaveUp: true }, ''],
    ['a missing key is empty', {}, { alternate: false, gaveUp: false }, ''],
  ])('%s', (_what, s, st, want) => expect(playingAddress(s, st)).toBe(want))

  test('one fallback only', () => {
    expect(afterError({ videoAlt: SIGNED }, { alternate: false, gaveUp: false })).toEqual({ alternate: true, gaveUp: false })
    expect(afterError({ videoAlt: SIGNED }, { alternate: true, gaveUp: false })).toEqual({ alternate: true, gaveUp: true })
    expect(afterError({ videoAlt: '' }, { alternate: false, gaveUp: false })).toEqual({ alternate: false, gaveUp: true })
  })

  test.each([
    ['the signed alternate of a local file', { video: LOCAL, videoAlt: SIGNED }, SIGNED],
    ['a signed main address', { video: SIGNED, videoAlt: '' }, SIGNED],
    ['a local file alone', { video: LOCAL, videoAlt: '' }, null],
    ['a loopback http address', { video: 'http://127.0.0.1:9/t/video.mp4' }, null],
  ])('remote address: %s', (_what, s, want) => expect(remoteAddress(s)).toBe(want))

  test.each([
    ['no element', null, 0],
    ['before playback', { currentTime: 0, duration: 3 }, 0],
    ['playing', { currentTime: 1.25, duration: 3 }, 1250],
    ['at the very end', { currentTime: 3, duration: 3 }, 3000],
    ['past the length the engine reports', { currentTime: 3.2, duration: 3 }, 3000],
    ['length unknown', { currentTime: 2, duration: NaN }, 2000],
    ['a position that is no number', { currentTime: NaN, duration: 3 }, 0],
  ])('frame time: %s', (_what, el, want) => expect(frameTime(el)).toBe(want))

  test.each([
    ['cancelled', null, null],
    ['an empty list', [], null],
    ['one path', ['/home/u/a.jpg'], '/home/u/a.jpg'],
    ['two paths', ['/home/u/a.jpg', '/home/u/b.jpg'], null],
    ['a plain path', '/home/u/a.jpg', '/home/u/a.jpg'],
  ])('file dialog answer: %s', (_what, answer, want) => expect(pickedImage(answer)).toBe(want))
})

describe('VideoPlayer', () => {
  test('error on the local file → a new element on the signed address; error there → the poster at 55 % with the reason', async () => {
    fake.sources[V1] = { video: LOCAL, videoAlt: SIGNED, preview: 'P', thumb: 'T' } satisfies Partial<PhotoSources>
    player()
    const first = videoEl()!
    expect(first.getAttribute('src')).toBe(LOCAL)
    expect(first.getAttribute('preload')).toBe('metadata')
    expect(first.getAttribute('poster')).toBe('P')
    first.dispatchEvent(new Event('error'))
    await flushPromises()
    const second = videoEl()!
    expect(second).not.toBe(first)
    expect(second.getAttribute('src')).toBe(SIGNED)
    second.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(videoEl()).toBeNull()
    expect(q('[data-test="video-poster"]')?.getAttribute('src')).toBe('P')
    expect(label()).toBe('Lecture impossible : aucune version de la vidéo n’est disponible')
    expect(disabled('tool-frame')).toBe(true)
    expect(disabled('tool-image')).toBe(false)
  })

  test('no address: the reason alone without a poster, the preparation text while a job exists', async () => {
    player()
    expect(videoEl()).toBeNull()
    expect(q('[data-test="video-poster"]')).toBeNull()
    expect(label()).toBe('Lecture impossible : aucune version de la vidéo n’est disponible')
    wrapper!.unmount()
    fake.jobs.add(V1)
    player()
    expect(label()).toBe('Vidéo en préparation — lisible dès la fin de l’encodage')
  })

  test('an error on the signed address alone gives up at once', async () => {
    fake.sources[V1] = { video: SIGNED, videoAlt: '' }
    player()
    videoEl()!.dispatchEvent(new Event('error'))
    await flushPromises()
    expect(videoEl()).toBeNull()
  })

  test('no tools in a plain browser', () => {
    fake.desktop = false
    fake.sources[V1] = { video: SIGNED }
    player()
    expect(videoEl()).not.toBeNull()
    expect(q('[data-test="tool-frame"]')).toBeNull()
    expect(q('[data-test="tool-image"]')).toBeNull()
  })

  test('the frame tool before playback: 0 ms, the signed alternate as the remote address, the watermark; then the item shown afresh', async () => {
    fake.sources[V1] = { video: LOCAL, videoAlt: SIGNED }
    const calls: unknown[][] = []
    fake.setPoster = async (...args) => void calls.push(args)
    player()
    q<HTMLButtonElement>('[data-test="tool-frame"]')!.click()
    await flushPromises()
    expect(calls).toHaveLength(1)
    expect((calls[0][0] as { id: string }).id).toBe(V1)
    expect(calls[0][1]).toEqual({ atMs: 0, url: SIGNED })
    expect(calls[0][2]).toBe(WATERMARK)
    expect(fake.refreshed).toEqual([[V1]])
    expect(q('[data-test="tool-message"]')?.textContent).toBe('Vignette remplacée par cette image')
    expect(q('[data-test="tool-message"]')?.classList.contains('ok')).toBe(true)
  })

  test('the frame at the element\'s position', async () => {
    fake.sources[V1] = { video: SIGNED }
    const calls: unknown[] = []
    fake.setPoster = async (_r, source) => void calls.push(source)
    player()
    Object.defineProperty(videoEl()!, 'currentTime', { value: 2.5, configurable: true })
    q<HTMLButtonElement>('[data-test="tool-frame"]')!.click()
    await flushPromises()
    expect(calls).toEqual([{ atMs: 2500, url: SIGNED }])
  })

  test.each([
    ['cancelled', null, null],
    ['an empty list', [], null],
    ['one path', ['/home/u/pose.jpg'], '/home/u/pose.jpg'],
    ['two paths', ['/home/u/a.jpg', '/home/u/b.jpg'], null],
  ])('the image tool, dialog answer %s', async (_what, answer, chosen) => {
    fake.sources[V1] = { video: SIGNED }
    const calls: unknown[] = []
    fake.setPoster = async (_r, source) => void calls.push(source)
    dialog.mockImplementation(() => answer)
    player()
    q<HTMLButtonElement>('[data-test="tool-image"]')!.click()
    await flushPromises()
    expect(calls).toEqual(chosen ? [{ imagePath: chosen }] : [])
    expect(q('[data-test="tool-message"]')?.textContent).toBe(chosen ? 'Vignette remplacée par l’image choisie' : undefined)
  })

  test('the file dialog asks for one image among the image extensions', async () => {
    const host = createFakeHost({ isDesktop: true, services: { 'dialog.open': () => null } })
    setHost(host)
    player()
    q<HTMLButtonElement>('[data-test="tool-image"]')!.click()
    await flushPromises()
    expect(host.calls.find((c) => c.name === 'dialog.open')?.args).toEqual({
      multiple: false, filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'tif', 'tiff', 'webp', 'heic', 'heif'] }],
    })
    setHost(createFakeHost({ isDesktop: true, services: { 'dialog.open': () => dialog() } }))
  })

  test('a failure shows its text, and the item is not shown afresh', async () => {
    fake.sources[V1] = { video: SIGNED }
    fake.setPoster = async () => {
      throw new Error('Vignette changée sur cet ordinateur, mais pas encore dans le cloud — relancez « Réparer » depuis la sauvegarde.')
    }
    player()
    q<HTMLButtonElement>('[data-test="tool-frame"]')!.click()
    await flushPromises()
    expect(q('[data-test="tool-message"]')?.textContent).toBe(
      'Vignette changée sur cet ordinateur, mais pas encore dans le cloud — relancez « Réparer » depuis la sauvegarde.')
    expect(q('[data-test="tool-message"]')?.classList.contains('err')).toBe(true)
    expect(fake.refreshed).toEqual([])
  })

  test('a change ending after moving to another video: busy until it ends, the first item refreshed, the message under the new one', async () => {
    fake.sources[V1] = { video: LOCAL, videoAlt: SIGNED }
    fake.sources[V2] = { video: SIGNED }
    let finish!: () => void
    fake.setPoster = () => new Promise<void>((ok) => (finish = ok))
    const w = player()
    q<HTMLButtonElement>('[data-test="tool-frame"]')!.click()
    await flushPromises()
    expect(q('[data-test="tool-busy"]')).not.toBeNull()
    await w.setProps({ photo: video(V2) })
    expect(videoEl()?.getAttribute('src')).toBe(SIGNED)
    expect(disabled('tool-frame')).toBe(true)
    expect(disabled('tool-image')).toBe(true)
    finish()
    await flushPromises()
    expect(fake.refreshed).toEqual([[V1]])
    expect(disabled('tool-frame')).toBe(false)
    expect(q('[data-test="video-player"]')?.getAttribute('data-id')).toBe(V2)
    expect(q('[data-test="tool-message"]')?.textContent).toBe('Vignette remplacée par cette image')
  })

  test('moving to another video clears the message and starts again from its main address', async () => {
    fake.sources[V1] = { video: LOCAL, videoAlt: SIGNED }
    fake.sources[V2] = { video: LOCAL.replace('v%2F', 'w%2F'), videoAlt: SIGNED }
    fake.setPoster = async () => {}
    const w = player()
    videoEl()!.dispatchEvent(new Event('error'))
    await flushPromises()
    q<HTMLButtonElement>('[data-test="tool-frame"]')!.click()
    await flushPromises()
    expect(q('[data-test="tool-message"]')).not.toBeNull()
    await w.setProps({ photo: video(V2) })
    expect(q('[data-test="tool-message"]')).toBeNull()
    expect(videoEl()?.getAttribute('src')).toBe(fake.sources[V2].video)
    expect(videoEl()?.hasAttribute('data-alternate')).toBe(false)
  })

  test('a double-click on the player does not reach the views around it', () => {
    fake.sources[V1] = { video: SIGNED }
    const outer = vi.fn()
    player()
    document.body.addEventListener('dblclick', outer)
    q('[data-test="video-player"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    document.body.removeEventListener('dblclick', outer)
    expect(outer).not.toHaveBeenCalled()
  })
})
