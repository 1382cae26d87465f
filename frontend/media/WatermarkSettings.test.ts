import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createApi, setApi } from '../shell/api'
import { setHost } from '../shell/host'
import { createFakeHost } from '../shell/host-fake'
import { createTokenSlot, setTokenSlot } from '../shell/token'
import { useAuth } from '../shell/useAuth'
import { DEFAULT_WATERMARK, formChanged, formFrom, percentLabel, previewFontPx, previewPlacement } from './watermark'
import WatermarkSettings from './WatermarkSettings.vue'

// One user held by a fake service: GET answers it, PUT stores the watermark.
let stored: unknown = null
let putStatus = 200
const puts: unknown[] = []
setHost(createFakeHost({ isDesktop: false }))
setTokenSlot(createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} }))
setApi(
  createApi({
    baseUrl: () => 'https://api.test',
    token: () => 'tok',
    events: new EventTarget(),
    fetch: async (_url, init) => {
      if (init?.method === 'PUT') {
        const body = JSON.parse(String(init.body))
        puts.push(body)
        if (putStatus !== 200) return new Response(JSON.stringify({ error: 'Filigrane invalide' }), { status: putStatus })
        stored = body.watermarkConfig
      }
      // The service keeps the settings as JSON text.
      return new Response(JSON.stringify({ id: 'u', name: 'Camille', email: 'c@x', watermark_config: stored == null ? null : JSON.stringify(stored) }))
    },
  }),
)

async function signedIn(saved: unknown) {
  stored = saved
  puts.length = 0
  putStatus = 200
  const auth = useAuth()
  auth.setToken('tok')
  await auth.fetchUser()
  const w = mount(WatermarkSettings, { attachTo: document.body })
  await nextTick()
  return { w, auth }
}

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('watermark form rules', () => {
  test('defaults overlay, change detection, preview maths', () => {
    expect(formFrom(null)).toEqual(DEFAULT_WATERMARK)
    const partial = { enabled: true, text: 'X', font: 'lora', color: '#000000', opacity: 1, sizePercent: 6 }
    expect(formFrom(partial).position).toBe('bottom-right')
    expect(formChanged(null, formFrom(null))).toBe(false)
    expect(formChanged(partial, formFrom(partial))).toBe(false)
    expect(formChanged(partial, { ...formFrom(partial), tile: true })).toBe(true)
    expect(previewFontPx(4)).toBeCloseTo(14.4)
    expect(previewFontPx(2)).toBe(8)
    expect(percentLabel(0.05)).toBe('5%')
    expect(previewPlacement('top-left')).toEqual({ justifyContent: 'flex-start', alignItems: 'flex-start' })
    expect(previewPlacement('center-right')).toEqual({ justifyContent: 'flex-end', alignItems: 'center' })
    expect(previewPlacement('bottom-center')).toEqual({ justifyContent: 'center', alignItems: 'flex-end' })
    expect(previewPlacement('nowhere')).toEqual({ justifyContent: 'center', alignItems: 'center' })
  })
})

describe('WatermarkSettings', () => {
  test('no saved settings: the defaults, unchanged, save disabled until a field changes; saving sends the whole form', async () => {
    const { w, auth } = await signedIn(null)
    const save = w.find('[data-test="wm-save"]')
    expect((w.find('[data-test="wm-text"]').element as HTMLInputElement).value).toBe('© Mon Studio')
    expect(w.find('[data-test="wm-body"]').attributes('disabled')).toBeDefined()
    expect(w.text()).toContain('Désactivé')
    expect(save.attributes('disabled')).toBeDefined()
    expect(w.find('[data-test="wm-status"]').text()).toBe('Le filigrane est appliqué lors de la génération des images.')

    vi.useFakeTimers()
    await w.find('[data-test="wm-enabled"]').setValue(true)
    expect(w.text()).toContain('Activé')
    await w.find('[data-test="wm-pos-top-left"]').trigger('click')
    await w.find('[data-test="wm-opacity"]').setValue('0.05')
    expect(w.find('[data-test="wm-opacity-label"]').text()).toBe('Opacité 5%')
    expect(save.attributes('disabled')).toBeUndefined()
    await save.trigger('click')
    await flushPromises()
    expect(puts).toEqual([{ watermarkConfig: { ...DEFAULT_WATERMARK, enabled: true, opacity: 0.05, position: 'top-left' } }])
    expect(Object.keys((puts[0] as { watermarkConfig: object }).watermarkConfig)).toEqual(Object.keys(DEFAULT_WATERMARK))
    // The profile was read again: the form now matches it.
    expect(auth.user.value?.watermark_config).toEqual({ ...DEFAULT_WATERMARK, enabled: true, opacity: 0.05, position: 'top-left' })
    expect(w.find('[data-test="wm-status"]').text()).toBe('Enregistré')
    expect(save.attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(2200)
    await nextTick()
    expect(w.find('[data-test="wm-status"]').text()).toBe('Le filigrane est appliqué lors de la génération des images.')
  })

  test('saved settings without position fill the form; the preview follows it; a refused save keeps the edits', async () => {
    const saved = { enabled: true, text: 'Studio Nord', font: 'greatvibes', color: '#112233', opacity: 0.8, sizePercent: 2 }
    const { w } = await signedIn(saved)
    expect(w.find('[data-test="wm-pos-bottom-right"]').classes()).toContain('wm__cell--on')
    expect(w.find('[data-test="wm-color-value"]').text()).toBe('#112233')
    expect(w.find('[data-test="wm-size-label"]').text()).toBe('Taille 2%')
    const text = w.find('[data-test="wm-preview-text"]')
    const style = text.attributes('style') ?? ''
    expect(text.text()).toBe('Studio Nord')
    expect(style).toContain('font-size: 8px')
    expect(style).toContain('WM Great Vibes')
    expect(style).toContain('opacity: 0.8')
    expect(w.find('[data-test="wm-preview"]').attributes('style')).toContain('justify-content: flex-end')
    const tag = () => w.find('[data-test="wm-preview-tag"]').classes().includes('wm__preview-label--low')
    expect(tag()).toBe(false)
    for (const [position, low] of [['top-left', true], ['top-center', true], ['top-right', true], ['center-left', false], ['bottom-left', false]] as const) {
      await w.find(`[data-test="wm-pos-${position}"]`).trigger('click')
      expect(tag(), position).toBe(low)
    }
    await w.find('[data-test="wm-pos-bottom-right"]').trigger('click')
    expect(w.find('[data-test="wm-save"]').attributes('disabled')).toBeDefined()

    await w.find('[data-test="wm-text"]').setValue('')
    expect(w.find('[data-test="wm-preview-text"]').text()).toBe('—')
    putStatus = 400
    await w.find('[data-test="wm-save"]').trigger('click')
    await flushPromises()
    expect(w.find('[data-test="wm-status"]').text()).toBe('Filigrane invalide')
    expect((w.find('[data-test="wm-text"]').element as HTMLInputElement).value).toBe('')
    expect(puts).toEqual([{ watermarkConfig: { ...DEFAULT_WATERMARK, ...saved, text: '' } }])
  })
})
