import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createBrowserHost, setHost } from '../../shell/host'
import type { SiteBlock, SiteBlockType, SiteDocument } from '../../shell/records'
import { createBlock, defaultSite } from './siteModel'
import SitePanel from './SitePanel.vue'
import { counterSource } from './testSource'
import { useSite } from './useSite'

const site = useSite()
let w: VueWrapper
let touch: ReturnType<typeof vi.spyOn>

/** A document of the starter's four pages, plus one block of each type on the home page. */
function documentWithEveryBlock(): SiteDocument {
  const src = counterSource()
  const doc = defaultSite('Atelier Margot', src)
  const types: SiteBlockType[] = ['hero', 'gallery', 'text', 'split', 'deliveries', 'contact', 'spacer']
  doc.pages[0].blocks = types.map((t) => ({ ...createBlock(t, src), id: `b-${t}` }))
  return doc
}

const home = () => site.config.value!.pages[0]
const blockOf = <T extends SiteBlockType>(t: T) => home().blocks.find((b) => b.type === t) as Extract<SiteBlock, { type: T }>

async function show(opts: { block?: SiteBlockType; tab?: 'auto' | 'design' | 'settings'; page?: number } = {}) {
  site.config.value = documentWithEveryBlock()
  const page = site.config.value.pages[opts.page ?? 0]
  site.selectBlock(page.id, opts.block ? `b-${opts.block}` : null)
  site.panelTab.value = opts.tab ?? 'auto'
  w = mount(SitePanel, { attachTo: document.body })
  await nextTick()
}

const at = (sel: string) => w.find(`[data-test="${sel}"]`)
const chip = (group: string, value: string | number) => w.find(`[data-test="${group}"] [data-value="${value}"]`)

beforeEach(() => {
  vi.useFakeTimers()
  setHost(createBrowserHost('https://vantel.test'))
  site.reset()
  touch = vi.spyOn(site, 'touch').mockImplementation(() => {})
})
afterEach(() => {
  w?.unmount()
  site.reset()
  vi.restoreAllMocks()
  vi.useRealTimers()
  setHost(null)
  document.body.replaceChildren()
})

describe('every control writes its field and records one edit', () => {
  type Act = (w: VueWrapper) => Promise<unknown>
  const click = (sel: (w: VueWrapper) => ReturnType<VueWrapper['find']>): Act => (w) => sel(w).trigger('click')
  const type = (name: string, value: string): Act => (w) => w.find(`[data-test="${name}"]`).setValue(value)
  const flip = (name: string): Act => (w) => w.find(`[data-test="${name}"]`).setValue(false)
  const doc = () => site.config.value!

  test.each<[string, { block?: SiteBlockType; tab?: 'design' | 'settings' }, Act, () => unknown, unknown]>([
    ['hero height', { block: 'hero' }, click(() => chip('hero-height', 'full')), () => blockOf('hero').height, 'full'],
    ['hero text alignment', { block: 'hero' }, click(() => chip('hero-align', 'left')), () => blockOf('hero').align, 'left'],
    ['hero darkening', { block: 'hero' }, type('hero-overlay', '0.7'), () => blockOf('hero').overlay, 0.7],
    ['hero button text', { block: 'hero' }, type('button-label', 'Découvrir'), () => blockOf('hero').buttonLabel, 'Découvrir'],
    ['gallery layout', { block: 'gallery' }, click(() => chip('gallery-layout', 'grid')), () => blockOf('gallery').layout, 'grid'],
    ['gallery columns', { block: 'gallery' }, click(() => chip('gallery-columns', 4)), () => blockOf('gallery').columns, 4],
    ['gallery spacing', { block: 'gallery' }, click(() => chip('gallery-gap', 'medium')), () => blockOf('gallery').gap, 'medium'],
    ['text alignment', { block: 'text' }, click(() => chip('text-align', 'left')), () => blockOf('text').align, 'left'],
    ['text width', { block: 'text' }, click(() => chip('text-width', 'wide')), () => blockOf('text').width, 'wide'],
    ['split photo side', { block: 'split' }, click(() => chip('split-side', 'right')), () => blockOf('split').imageSide, 'right'],
    ['split button text', { block: 'split' }, type('button-label', 'Voir'), () => blockOf('split').buttonLabel, 'Voir'],
    ['contact e-mail shown', { block: 'contact' }, flip('contact-show-email'), () => blockOf('contact').showEmail, false],
    ['contact phone shown', { block: 'contact' }, flip('contact-show-phone'), () => blockOf('contact').showPhone, false],
    ['contact socials shown', { block: 'contact' }, flip('contact-show-socials'), () => blockOf('contact').showSocials, false],
    ['contact button text', { block: 'contact' }, type('contact-button-label', 'Écrire'), () => blockOf('contact').buttonLabel, 'Écrire'],
    ['spacer size', { block: 'spacer' }, click(() => chip('spacer-size', 'large')), () => blockOf('spacer').size, 'large'],
    ['spacer rule', { block: 'spacer' }, (w) => w.find('[data-test="spacer-line"]').setValue(true), () => blockOf('spacer').line, true],
    ['palette', { tab: 'design' }, click((w) => w.find('[data-test="palette-creme"]')), () => doc().design.palette, 'creme'],
    ['accent swatch', { tab: 'design' }, click((w) => w.findAll('[data-test="accent-swatch"]')[2]), () => doc().design.accent, '#7d8a6f'],
    ['accent picker', { tab: 'design' }, type('accent-picker', '#123456'), () => doc().design.accent, '#123456'],
    ['heading font', { tab: 'design' }, click((w) => w.find('[data-test="heading-lora"]')), () => doc().design.headingFont, 'lora'],
    ['body font', { tab: 'design' }, click(() => chip('body-font', 'serif')), () => doc().design.bodyFont, 'serif'],
    ['navigation style', { tab: 'design' }, click(() => chip('nav-style', 'left')), () => doc().design.navStyle, 'left'],
    ['menu in capitals', { tab: 'design' }, flip('nav-caps'), () => doc().design.uppercaseNav, false],
    ['site name', { tab: 'design' }, type('site-title', 'Studio Lumière'), () => doc().identity.siteTitle, 'Studio Lumière'],
    ['subtitle', { tab: 'design' }, type('site-tagline', 'Photographe — Lyon'), () => doc().identity.tagline, 'Photographe — Lyon'],
    ['search title', { tab: 'settings' }, type('seo-title', 'Mariages à Lyon'), () => doc().seo.title, 'Mariages à Lyon'],
    ['search description', { tab: 'settings' }, type('seo-description', 'Photographe\nde mariage'), () => doc().seo.description, 'Photographe\nde mariage'],
    ['public e-mail', { tab: 'settings' }, type('identity-email', 'lea@exemple.fr'), () => doc().identity.email, 'lea@exemple.fr'],
    ['telephone', { tab: 'settings' }, type('identity-phone', '06 12 34 56 78'), () => doc().identity.phone, '06 12 34 56 78'],
    ['instagram', { tab: 'settings' }, type('identity-instagram', '@lea'), () => doc().identity.instagram, '@lea'],
    ['facebook', { tab: 'settings' }, type('identity-facebook', 'https://facebook.com/lea'), () => doc().identity.facebook, 'https://facebook.com/lea'],
  ])('%s', async (_, where, act, read, value) => {
    await show(where)
    await act(w)
    expect(read()).toEqual(value)
    expect(touch).toHaveBeenCalledTimes(1)
  })
})

describe('block settings', () => {
  test('the darkening reads as a whole percentage and stops at 70%', async () => {
    await show({ block: 'hero' })
    expect(at('overlay-value').text()).toBe('25%')
    expect(at('hero-overlay').attributes()).toMatchObject({ min: '0', max: '0.7', step: '0.05' })
    await at('hero-overlay').setValue('0.7')
    expect(at('overlay-value').text()).toBe('70%')
  })

  test('the first tab reads "Bloc" with a block selected, "Page" without', async () => {
    await show({ block: 'text' })
    expect(at('tab-auto').text()).toBe('Bloc')
    expect(at('panel-block-head').text()).toBe('Texte')
    site.selectBlock(home().id, null)
    await nextTick()
    expect(at('tab-auto').text()).toBe('Page')
    expect(at('panel-page-head').text()).toBe('Page « Accueil »')
  })

  test.each([[0, '0 photo'], [1, '1 photo'], [3, '3 photos']])('a gallery of %i reads %s', async (n, text) => {
    await show({ block: 'gallery' })
    blockOf('gallery').photos = Array.from({ length: n }, (_, i) => ({ photoId: `p${i}`, sessionId: 's' }))
    await nextTick()
    expect(at('gallery-count').text()).toBe(text)
  })

  test('"Pleine largeur" hides the columns and keeps them stored', async () => {
    await show({ block: 'gallery' })
    blockOf('gallery').columns = 4
    await chip('gallery-layout', 'large').trigger('click')
    expect(at('gallery-columns-field').exists()).toBe(false)
    expect(blockOf('gallery').columns).toBe(4)
  })

  test('"Ajouter des photos" appends the chosen photos in order; a cancelled choice changes nothing', async () => {
    await show({ block: 'gallery' })
    blockOf('gallery').photos = [{ photoId: 'a', sessionId: 's1' }]
    const request = vi.spyOn(site, 'requestPhotos')
    request.mockResolvedValueOnce(null)
    await at('panel-add-photos').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(touch).not.toHaveBeenCalled()
    request.mockResolvedValueOnce([{ photoId: 'c', sessionId: 's2' }, { photoId: 'a', sessionId: 's1' }])
    await at('panel-add-photos').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(request).toHaveBeenLastCalledWith(true)
    expect(blockOf('gallery').photos.map((r) => r.photoId)).toEqual(['a', 'c', 'a'])
    expect(touch).toHaveBeenCalledTimes(1)
  })

  test('button destination: choose, outside address, a vanished page, the label emptied', async () => {
    await show({ block: 'hero' })
    expect(at('button-destination').exists()).toBe(false)
    await at('button-label').setValue('Découvrir')
    const select = () => at('button-destination').element as HTMLSelectElement
    expect([...select().options].map((o) => o.text)).toEqual(['— Choisir —', 'Page « Accueil »', 'Page « À propos »', 'Page « Galeries clients »',
      'Page « Contact »', 'Adresse externe…'])
    await at('button-destination').setValue('__url__')
    expect(blockOf('hero').buttonTarget).toBe('https://')
    expect(at('button-url').exists()).toBe(true)
    await at('button-url').setValue('https://exemple.fr/tarifs')
    expect(blockOf('hero').buttonTarget).toBe('https://exemple.fr/tarifs')
    expect(select().value).toBe('__url__')
    await at('button-url').setValue('exemple.fr')
    expect(at('button-url').exists()).toBe(false)
    await at('button-destination').setValue('')
    expect(blockOf('hero').buttonTarget).toBe('')
    const contact = site.config.value!.pages[3].id
    await at('button-destination').setValue(contact)
    expect(blockOf('hero').buttonTarget).toBe(contact)
    blockOf('hero').buttonTarget = 'page-removed-meanwhile'
    await nextTick()
    expect(select().selectedIndex).toBe(-1)
    await at('button-label').setValue('')
    expect(at('button-destination').exists()).toBe(false)
    expect(blockOf('hero').buttonTarget).toBe('page-removed-meanwhile')
  })
})

describe('page settings', () => {
  test('the title commits on leaving the field or Enter and keeps the slug; a blank title is refused', async () => {
    await show({ page: 1 })
    const page = site.config.value!.pages[1]
    const field = at('page-title')
    await field.setValue('Qui suis-je')
    expect(page.title).toBe('À propos')
    expect(touch).not.toHaveBeenCalled()
    await field.trigger('blur')
    expect(page.title).toBe('Qui suis-je')
    expect(page.slug).toBe('a-propos')
    expect(touch).toHaveBeenCalledTimes(1)
    await field.setValue('   ')
    await field.trigger('blur')
    expect(page.title).toBe('Qui suis-je')
    expect((field.element as HTMLInputElement).value).toBe('Qui suis-je')
    ;(field.element as HTMLInputElement).focus()
    await field.setValue('  Parcours ')
    await field.trigger('keydown', { key: 'Enter' })
    expect(page.title).toBe('Parcours')
    expect(touch).toHaveBeenCalledTimes(2)
  })

  test('the address commits through the store and drops the pending text', async () => {
    touch.mockRestore()
    await show({ page: 1 })
    const page = site.config.value!.pages[1]
    const field = at('page-slug')
    await field.setValue('Mariage & Portraits')
    expect(page.slug).toBe('a-propos')
    await field.trigger('blur')
    expect(page.slug).toBe('mariage-portraits')
    expect((field.element as HTMLInputElement).value).toBe('mariage-portraits')
    await field.setValue('contact')
    await field.trigger('keyup', { key: 'Enter' })
    await field.trigger('blur')
    expect(page.slug).toBe('contact-2')
    await field.setValue('')
    await field.trigger('blur')
    expect(page.slug).toBe('contact-2')
    expect((field.element as HTMLInputElement).value).toBe('contact-2')
  })

  test('the home page shows "/" and the account slug without a field; the menu check box goes through the store', async () => {
    await show({ page: 0 })
    expect(at('page-address-home').text()).toBe('/')
    expect(at('page-slug').exists()).toBe(false)
    const toggle = vi.spyOn(site, 'togglePageNav').mockImplementation(() => {})
    await at('page-in-nav').setValue(false)
    expect(toggle).toHaveBeenCalledWith(home().id)
  })
})

describe('site settings', () => {
  test('the address without its scheme, copied with a check mark for 1500 ms; the CNAME line', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await show({ tab: 'settings' })
    const link = at('site-address')
    expect(link.attributes()).toMatchObject({ href: 'https://vantel.test/', target: '_blank', rel: 'noopener noreferrer' })
    expect(link.text()).toBe('vantel.test/')
    await at('copy-address').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(writeText).toHaveBeenCalledWith('https://vantel.test/')
    expect(at('copied').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1499)
    expect(at('copied').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(at('copied').exists()).toBe(false)
    expect(at('cname').text()).toBe('CNAME\u00a0\u00a0www\u00a0\u00a0→\u00a0\u00a0vantel.test')
  })

  test('a failed copy shows nothing', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async () => { throw new Error('refusé') } }, configurable: true })
    Object.assign(document, { execCommand: () => false })
    await show({ tab: 'settings' })
    await at('copy-address').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(at('copied').exists()).toBe(false)
  })

  test('online: "Le retirer du web", disabled while the call runs; offline: the hint only', async () => {
    await show({ tab: 'settings' })
    expect(at('unpublish').exists()).toBe(false)
    expect(at('offline-line').text()).toBe('Le site n\'est visible qu\'une fois publié (bouton en haut à droite).')
    site.isPublished.value = true
    await nextTick()
    let done!: () => void
    const unpublish = vi.spyOn(site, 'unpublish').mockImplementation(() => new Promise<void>((ok) => (done = () => {
      site.isPublished.value = false
      ok()
    })))
    await at('unpublish').trigger('click')
    expect(at('unpublish').attributes('disabled')).toBeDefined()
    await at('unpublish').trigger('click')
    expect(unpublish).toHaveBeenCalledTimes(1)
    done()
    await vi.advanceTimersByTimeAsync(0)
    expect(at('unpublish').exists()).toBe(false)
    expect(at('offline-line').exists()).toBe(true)
  })

  test('the domain: nothing typed saves nothing, "" is a real value, one save at a time, a failure keeps the text', async () => {
    site.customDomain.value = 'www.atelier.fr'
    await show({ tab: 'settings' })
    const field = at('domain')
    const button = at('domain-save')
    expect((field.element as HTMLInputElement).value).toBe('www.atelier.fr')
    expect(button.attributes('disabled')).toBeDefined()
    const save = vi.spyOn(site, 'saveDomain')
    await field.trigger('keyup', { key: 'Enter' })
    expect(save).not.toHaveBeenCalled()

    let finish!: (e?: Error) => void
    save.mockImplementation(() => new Promise<void>((ok, ko) => (finish = (e) => (e ? ko(e) : ok()))))
    await field.setValue('')
    expect(button.attributes('disabled')).toBeUndefined()
    await button.trigger('click')
    await field.trigger('keyup', { key: 'Enter' })
    expect(save).toHaveBeenCalledTimes(1)
    expect(save).toHaveBeenLastCalledWith('')
    expect(button.attributes('disabled')).toBeDefined()
    finish(new Error('Domaine invalide'))
    await vi.advanceTimersByTimeAsync(0)
    expect(at('domain-error').text()).toBe('Domaine invalide')
    expect((field.element as HTMLInputElement).value).toBe('')

    await field.setValue('Studio.FR')
    await button.trigger('click')
    expect(at('domain-error').exists()).toBe(false)
    site.customDomain.value = 'studio.fr'
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect((field.element as HTMLInputElement).value).toBe('studio.fr')
    expect(button.text()).toBe('Enregistré')
    expect(button.attributes('disabled')).toBeDefined()
    await vi.advanceTimersByTimeAsync(1800)
    expect(button.text()).toBe('Enregistrer le domaine')
  })

  test('a failure without a text reads "Erreur"', async () => {
    await show({ tab: 'settings' })
    vi.spyOn(site, 'saveDomain').mockRejectedValue(new Error(''))
    await at('domain').setValue('x.fr')
    await at('domain-save').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(at('domain-error').text()).toBe('Erreur')
  })
})

describe('design', () => {
  test('a picked colour equal to a preset marks its swatch; any other marks none', async () => {
    await show({ tab: 'design' })
    const marked = () => w.findAll('[data-test="accent-swatch"]').filter((s) => s.classes('on')).map((s) => s.attributes('title'))
    expect(marked()).toEqual(['Ambre'])
    await at('accent-picker').setValue('#3d4754')
    expect(marked()).toEqual(['Encre'])
    await at('accent-picker').setValue('#123456')
    expect(marked()).toEqual([])
  })

  test('an accent that is not a colour shows the fallback in the picker and is not rewritten', async () => {
    await show({ tab: 'design' })
    site.config.value!.design.accent = 'url(x)'
    await nextTick()
    expect((at('accent-picker').element as HTMLInputElement).value).toBe('#b88a4a')
    expect(site.config.value!.design.accent).toBe('url(x)')
  })
})
