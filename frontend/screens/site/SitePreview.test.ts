import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { scriptedApi } from '../../cloud/testApi'
import { setApi } from '../../shell/api'
import type { Delivery, SiteBlock, SiteBlockType, SiteDocument } from '../../shell/records'
import { useDeliveries } from '../deliveries/useDeliveries'
import { useCovers } from '../library/useCovers'
import { createBlock, defaultSite } from './siteModel'
import SitePreview from './SitePreview.vue'
import { counterSource } from './testSource'
import { useSite } from './useSite'

setApi(scriptedApi({}).api)
const site = useSite()
const deliveries = useDeliveries()
const covers = useCovers()
let w: VueWrapper
let touch: ReturnType<typeof vi.spyOn>

// The resize observer of the canvas, driven by the test: `resized` reports a new canvas width.
let resized: ((width: number) => void) | null = null
let frameResized: ((height: number) => void) | null = null
class FakeObserver {
  private targets: Element[] = []
  constructor(private cb: ResizeObserverCallback) {}
  observe(target: Element) {
    this.targets.push(target)
    if (target.matches('[data-test="site-frame"]')) {
      frameResized = (height) => this.cb([{ target, borderBoxSize: [{ inlineSize: 0, blockSize: height }], contentRect: { height } } as unknown as ResizeObserverEntry],
        this as unknown as ResizeObserver)
    }
    const canvas = this.targets.find((t) => t.matches('[data-test="site-canvas"]'))
    if (!canvas) return
    resized = (width) => this.cb([{ target: canvas, contentBoxSize: [{ inlineSize: width, blockSize: 600 }], contentRect: { width } } as unknown as ResizeObserverEntry],
      this as unknown as ResizeObserver)
  }
  disconnect() {
    resized = null
  }
  unobserve() {}
}

function docWith(types: SiteBlockType[]): SiteDocument {
  const src = counterSource()
  const doc = defaultSite('Atelier Margot', src)
  doc.pages[0].blocks = types.map((t, i) => ({ ...createBlock(t, src), id: `b${i}` }))
  return doc
}

async function show(types: SiteBlockType[] = ['hero', 'text', 'spacer']) {
  site.config.value = docWith(types)
  site.selectPage(site.config.value.pages[0].id)
  w = mount(SitePreview, { attachTo: document.body })
  await nextTick()
}
const blocks = () => site.config.value!.pages[0].blocks
const block = <T extends SiteBlockType>(i: number) => blocks()[i] as Extract<SiteBlock, { type: T }>
const at = (sel: string) => w.find(`[data-test="${sel}"]`)
const all = (sel: string) => w.findAll(`[data-test="${sel}"]`)
const tick = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('ResizeObserver', FakeObserver)
  site.reset()
  deliveries.allDeliveries.value = []
  covers.covers.value = {}
  touch = vi.spyOn(site, 'touch').mockImplementation(() => {})
})
afterEach(() => {
  w?.unmount()
  site.reset()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.replaceChildren()
})

describe('frame', () => {
  test('zoomed to the measured canvas, the frame at the device width', async () => {
    await show()
    const zoom = () => Number(at('site-canvas').attributes('data-zoom'))
    expect(zoom()).toBeCloseTo(1188 / 1240, 10)
    expect((at('site-frame').element as HTMLElement).style.width).toBe('1240px')
    resized!(1000)
    await nextTick()
    expect(zoom()).toBeCloseTo(948 / 1240, 10)
    // Scaled by a transform inside a box of the scaled size.
    frameResized!(2000)
    await nextTick()
    const box = (at('site-zoom').element as HTMLElement).style
    expect(parseFloat(box.width)).toBeCloseTo(948, 3)
    expect(parseFloat(box.height)).toBeCloseTo(2000 * 948 / 1240, 3)
    expect((at('site-frame').element as HTMLElement).style.transform).toBe(`scale(${948 / 1240})`)
    site.device.value = 'mobile'
    await nextTick()
    expect(zoom()).toBe(1)
    expect((at('site-frame').element as HTMLElement).style.width).toBe('390px')
    site.device.value = 'tablet'
    resized!(300)
    await nextTick()
    expect(zoom()).toBeCloseTo(280 / 768, 10)
    site.device.value = 'desktop'
  })

  test('the navigation lists the pages in the menu; the current page is marked; an entry selects its page', async () => {
    await show()
    site.config.value!.pages[2].inNav = false
    await nextTick()
    expect(all('nav-entry').map((e) => e.text())).toEqual(['Accueil', 'À propos', 'Contact'])
    expect(all('nav-entry')[0].classes()).toContain('on')
    site.selectBlock(site.config.value!.pages[0].id, 'b1')
    await all('nav-entry')[2].trigger('click')
    expect(site.currentPage.value!.title).toBe('Contact')
    expect(site.selectedBlockId.value).toBeNull()
  })

  test('the footer: its text typed in place; socials shown only when set; the credit line', async () => {
    await show()
    expect(at('footer-instagram').exists()).toBe(false)
    expect(at('footer-facebook').exists()).toBe(false)
    site.config.value!.identity.instagram = '@margot'
    await nextTick()
    expect(at('footer-instagram').exists()).toBe(true)
    site.config.value!.footer.showSocials = false
    await nextTick()
    expect(at('footer-instagram').exists()).toBe(false)
    expect(at('site-footer').text()).toContain('Site réalisé avec Vantel')
    const text = at('footer-text').element as HTMLElement
    text.textContent = '© Margot 2025'
    text.dispatchEvent(new Event('input'))
    expect(site.config.value!.footer.text).toBe('© Margot 2025')
    expect(touch).toHaveBeenCalledTimes(1)
  })
})

describe('selecting and the block tools', () => {
  test('a block click selects it; a click elsewhere clears the selection; inline texts and tools select nothing', async () => {
    await show()
    const page = site.config.value!.pages[0].id
    await all('preview-block')[1].trigger('click')
    expect(site.selectedBlockId.value).toBe('b1')
    expect(all('preview-block')[1].classes()).toContain('sel')
    await at('hero-title').trigger('click')
    expect(site.selectedBlockId.value).toBe('b1')
    await all('preview-block')[0].find('[data-test="tool-duplicate"]').trigger('click')
    expect(site.selectedBlockId.value).not.toBe('b0')
    site.selectBlock(page, 'b1')
    await at('site-footer').trigger('click')
    expect(site.selectedBlockId.value).toBeNull()
    expect(site.currentPage.value!.id).toBe(page)
  })

  test('"Monter" is disabled on the first block, "Descendre" on the last; both on a single block', async () => {
    await show()
    const state = () => all('preview-block').map((b) => [b.find('[data-test="tool-up"]').attributes('disabled') !== undefined,
      b.find('[data-test="tool-down"]').attributes('disabled') !== undefined])
    expect(state()).toEqual([[true, false], [false, false], [false, true]])
    w.unmount()
    await show(['text'])
    expect(state()).toEqual([[true, true]])
  })

  test('the tools move, copy and remove through the store', async () => {
    await show()
    await all('preview-block')[0].find('[data-test="tool-down"]').trigger('click')
    expect(blocks().map((b) => b.id)).toEqual(['b1', 'b0', 'b2'])
    await all('preview-block')[2].find('[data-test="tool-remove"]').trigger('click')
    expect(blocks().map((b) => b.type)).toEqual(['text', 'hero'])
    expect(all('preview-block')[0].find('.tlabel').text()).toBe('Texte')
  })
})

describe('inserting', () => {
  test('a type chosen at point 0 goes first and is selected; the last point appends', async () => {
    await show()
    await all('insert-point')[0].trigger('click')
    expect(w.findAll('[data-test="add-menu"] [role="menuitem"]').map((r) => r.find('.label').text())).toEqual([
      'Couverture', 'Grille de photos', 'Photo + texte', 'Texte', 'Galeries clients', 'Contact', 'Espace'])
    await at('add-contact').trigger('click')
    expect(blocks()[0].type).toBe('contact')
    expect(site.selectedBlockId.value).toBe(blocks()[0].id)
    expect(at('add-menu').exists()).toBe(false)
    await at('insert-last').trigger('click')
    await at('add-spacer').trigger('click')
    expect(blocks().at(-1)!.type).toBe('spacer')
  })

  test('the open point\'s button again closes the menu and adds nothing; a click elsewhere closes it; a block click leaves it open', async () => {
    await show()
    await all('insert-point')[1].trigger('click')
    await all('insert-point')[1].trigger('click')
    expect(at('add-menu').exists()).toBe(false)
    await all('insert-point')[2].trigger('click')
    await all('preview-block')[0].trigger('click')
    expect(at('add-menu').exists()).toBe(true)
    await all('nav-entry')[0].trigger('click')
    expect(at('add-menu').exists()).toBe(true)
    await at('site-canvas').trigger('click')
    expect(at('add-menu').exists()).toBe(false)
    expect(blocks()).toHaveLength(3)
  })
})

describe('blocks', () => {
  const published = (i: number, over: Record<string, unknown> = {}) =>
    ({ id: `d${i}`, name: `Galerie ${i}`, slug: null, session_id: `s${i}`, session_name: null, is_published: true, created_at: '',
      access_mode: 'public', photo_count: 12, video_count: 2, ...over }) as unknown as Delivery

  test('deliveries: the first 12 published in order; a public delivery without a cover shows the lock', async () => {
    deliveries.allDeliveries.value = [published(0, { is_published: false }), ...Array.from({ length: 15 }, (_, i) => published(i + 1))]
    covers.covers.value = { s1: ['https://cdn.test/s1.jpg'] }
    await show(['deliveries'])
    const cards = all('delivery-card')
    expect(cards.map((c) => c.find('.card-name').text())).toEqual(Array.from({ length: 12 }, (_, i) => `Galerie ${i + 1}`))
    expect(cards[0].find('[data-test="card-cover"]').attributes('src')).toBe('https://cdn.test/s1.jpg')
    expect(cards[1].find('[data-test="card-lock"]').exists()).toBe(true)
    expect(cards[0].find('.card-count').text()).toBe('10 photos · 2 vidéos')
  })

  test('deliveries: none published shows the note', async () => {
    deliveries.allDeliveries.value = [published(1, { is_published: false })]
    await show(['deliveries'])
    expect(at('deliveries-empty').text()).toBe('Vos livraisons publiées apparaîtront ici automatiquement — publiez-en une pour la voir.')
  })

  test('contact: the e-mail placeholder; no phone without a number; socials as typed', async () => {
    await show(['contact'])
    expect(at('contact-email').find('em').text()).toBe('votre adresse e-mail')
    expect(at('contact-phone').exists()).toBe(false)
    expect(at('contact-button').text()).toBe("M'écrire")
    site.config.value!.identity.email = 'margot@exemple.fr'
    site.config.value!.identity.instagram = '@margot.photo'
    site.config.value!.identity.facebook = 'https://facebook.com/margot'
    block<'contact'>(0).buttonLabel = ''
    await nextTick()
    expect(at('contact-email').text()).toBe('margot@exemple.fr')
    expect(at('contact-instagram').text()).toBe('@margot.photo')
    expect(at('contact-facebook').text()).toBe('Facebook')
    expect(at('contact-button').text()).toBe('Envoyer')
    expect(w.find('a').exists()).toBe(false)
  })

  test('a cover picks one photo; a cancelled choice changes nothing and records nothing', async () => {
    await show(['hero'])
    const request = vi.spyOn(site, 'requestPhotos').mockResolvedValueOnce(null)
    expect(at('hero-pick').text()).toBe('Choisir la photo de couverture')
    await at('hero-pick').trigger('click')
    await tick()
    expect(request).toHaveBeenLastCalledWith(false)
    expect(block<'hero'>(0).photo).toBeNull()
    expect(touch).not.toHaveBeenCalled()
    request.mockResolvedValueOnce([{ photoId: 'p1', sessionId: 's1' }, { photoId: 'p2', sessionId: 's1' }])
    await at('hero-pick').trigger('click')
    await tick()
    expect(block<'hero'>(0).photo).toEqual({ photoId: 'p1', sessionId: 's1' })
    expect(touch).toHaveBeenCalledTimes(1)
    expect(at('hero-pick').text()).toBe('Changer la photo')
    expect(at('hero-pick').attributes('title')).toBe('Choisir la photo de couverture')
  })

  test('a gallery: the same photo twice shows twice and "Retirer" removes both; adding appends in order', async () => {
    await show(['gallery'])
    expect(at('gallery-empty').text()).toBe('Ajouter des photos depuis vos séances')
    vi.spyOn(site, 'requestPhotos').mockResolvedValueOnce([{ photoId: 'a', sessionId: 's' }, { photoId: 'b', sessionId: 's' }])
      .mockResolvedValueOnce([{ photoId: 'a', sessionId: 's' }])
    await at('gallery-empty').trigger('click')
    await tick()
    await at('gallery-add').trigger('click')
    await tick()
    expect(block<'gallery'>(0).photos.map((r) => r.photoId)).toEqual(['a', 'b', 'a'])
    expect(all('gallery-cell')).toHaveLength(3)
    await all('gallery-remove')[2].trigger('click')
    expect(block<'gallery'>(0).photos.map((r) => r.photoId)).toEqual(['b'])
    expect(touch).toHaveBeenCalledTimes(3)
  })

  test('a split without a photo offers the pick button; with a photo but no address also "Changer"', async () => {
    await show(['split'])
    expect(at('split-pick').text()).toBe('Choisir une photo')
    expect(at('split-change').exists()).toBe(false)
    block<'split'>(0).photo = { photoId: 'gone', sessionId: 's' }
    await nextTick()
    expect(at('split-pick').exists()).toBe(true)
    expect(at('split-change').attributes('title')).toBe('Changer la photo')
  })

  test('typing in a text block writes the field and records one edit per input', async () => {
    await show(['text'])
    const body = at('text-body').element as HTMLElement
    body.textContent = 'Une ligne'
    body.dispatchEvent(new Event('input'))
    body.textContent = 'Une ligne de plus'
    body.dispatchEvent(new Event('input'))
    expect(block<'text'>(0).body).toBe('Une ligne de plus')
    expect(touch).toHaveBeenCalledTimes(2)
  })

  test('a block of an unknown type draws nothing', async () => {
    await show(['text'])
    blocks().push({ id: 'odd', type: 'carousel' } as unknown as SiteBlock)
    await nextTick()
    expect(all('preview-block')[1].find('section').exists()).toBe(false)
  })
})
