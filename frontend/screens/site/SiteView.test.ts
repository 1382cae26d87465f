import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { createBrowserHost, setHost } from '../../shell/host'
import { defaultSite } from './siteModel'
import SiteView from './SiteView.vue'
import { counterSource } from './testSource'
import { useSite } from './useSite'

const site = useSite()
let w: VueWrapper
let load: ReturnType<typeof vi.spyOn>

function show(opts: { doc?: boolean; published?: boolean; dirty?: boolean } = {}) {
  if (opts.doc !== false) {
    site.config.value = defaultSite('Atelier', counterSource())
    site.loaded.value = true
  }
  site.isPublished.value = opts.published ?? false
  site.isDirty.value = opts.dirty ?? false
  w = mount(SiteView, { attachTo: document.body })
}
const at = (sel: string) => w.find(`[data-test="${sel}"]`)
const label = () => at('publish-label').text()
const dot = () => at('publish-dot').exists()

beforeEach(() => {
  vi.useFakeTimers()
  setHost(createBrowserHost('https://vantel.test'))
  site.reset()
  load = vi.spyOn(site, 'load').mockResolvedValue()
  vi.spyOn(site, 'touch').mockImplementation(() => {})
})
afterEach(() => {
  w?.unmount()
  site.reset()
  vi.restoreAllMocks()
  vi.useRealTimers()
  setHost(null)
  document.body.replaceChildren()
})

describe('loading', () => {
  test('the first opening loads; a loaded store is not loaded again', () => {
    show({ doc: false })
    expect(load).toHaveBeenCalledTimes(1)
    w.unmount()
    show()
    expect(load).toHaveBeenCalledTimes(1)
  })

  test('while the first load runs: "Préparation de votre site…" and the publication button disabled; after a refusal "Chargement…"', async () => {
    site.loading.value = true
    show({ doc: false })
    expect(at('site-waiting').text()).toBe('Préparation de votre site…')
    expect(at('publish').attributes('disabled')).toBeDefined()
    site.loading.value = false
    await nextTick()
    expect(at('site-waiting').text()).toBe('Chargement…')
  })

  test.each([
    ['saving', 'Enregistrement…'],
    ['saved', 'Enregistré'],
    ['error', 'Hors ligne — réessaiera'],
  ] as const)('save state %s reads %s', (state, text) => {
    site.saveState.value = state
    show()
    expect(at('save-state').text()).toBe(text)
  })

  test('the idle save state shows nothing', () => {
    show()
    expect(at('save-state').exists()).toBe(false)
  })
})

describe('toolbar', () => {
  test('the device buttons set the preview width; the current one is marked', async () => {
    show()
    expect(at('device-desktop').attributes('aria-pressed')).toBe('true')
    await at('device-mobile').trigger('click')
    expect(site.device.value).toBe('mobile')
    expect(at('device-mobile').attributes('aria-pressed')).toBe('true')
    expect(at('device-mobile').attributes('title')).toBe('Aperçu mobile')
  })

  test('the inbox badge follows the unread count', async () => {
    show()
    expect(at('inbox-badge').exists()).toBe(false)
    site.unreadMessages.value = 3
    await nextTick()
    expect(at('inbox-badge').text()).toBe('3')
  })

  test('"Voir le site" only while published; an account without a slug opens the base URL and a slash', async () => {
    show()
    expect(at('view-site').exists()).toBe(false)
    site.isPublished.value = true
    await nextTick()
    expect(at('view-site').attributes()).toMatchObject({ href: 'https://vantel.test/', target: '_blank', rel: 'noopener noreferrer' })
  })
})

describe('publication button', () => {
  test.each([
    ['not published', false, false, 'Publier le site', true],
    ['published with changes', true, true, 'Publier les modifications', true],
    ['published and up to date', true, false, 'Publié', false],
  ])('%s: %s', (_, published, dirty, text, withDot) => {
    show({ published, dirty })
    expect(label()).toBe(text)
    expect(dot()).toBe(withDot)
  })

  test('pressed twice quickly: one publication; "En ligne" for 2,500 ms, then "Publié"; an edit then asks to publish again', async () => {
    show({ published: true, dirty: true })
    let finish!: () => void
    const publish = vi.spyOn(site, 'publish').mockImplementation(() => new Promise<void>((ok) => (finish = () => {
      site.isPublished.value = true
      site.isDirty.value = false
      ok()
    })))
    await at('publish').trigger('click')
    await at('publish').trigger('click')
    expect(publish).toHaveBeenCalledTimes(1)
    expect(at('publish').attributes('disabled')).toBeDefined()
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(label()).toBe('En ligne')
    expect(dot()).toBe(false)
    site.isDirty.value = true
    await vi.advanceTimersByTimeAsync(2499)
    expect(label()).toBe('En ligne')
    await vi.advanceTimersByTimeAsync(1)
    expect(label()).toBe('Publier les modifications')
    expect(dot()).toBe(true)
    site.isDirty.value = false
    await nextTick()
    expect(label()).toBe('Publié')
  })

  test('a published, up-to-date site can be published again', async () => {
    show({ published: true })
    const publish = vi.spyOn(site, 'publish').mockResolvedValue()
    await at('publish').trigger('click')
    expect(publish).toHaveBeenCalledTimes(1)
  })

  test('a failure shows its text until the next attempt; a failure without a text reads "Publication impossible"', async () => {
    show()
    const publish = vi.spyOn(site, 'publish').mockRejectedValueOnce(
      new Error('Sauvegarde impossible — publication annulée. Vérifiez la connexion et réessayez.'))
    await at('publish').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(at('publish-failure').text()).toBe('Sauvegarde impossible — publication annulée. Vérifiez la connexion et réessayez.')
    expect(label()).toBe('Publier le site')
    let fail!: () => void
    publish.mockImplementationOnce(() => new Promise<void>((_, ko) => (fail = () => ko(new Error('')))))
    await at('publish').trigger('click')
    expect(at('publish-failure').exists()).toBe(false)
    fail()
    await vi.advanceTimersByTimeAsync(0)
    expect(at('publish-failure').text()).toBe('Publication impossible')
  })
})

describe('dialogs', () => {
  test('the picker is mounted while the store asks for photos; sign-out answers it with nothing', async () => {
    show()
    expect(document.querySelector('[data-test="picker"]')).toBeNull()
    const answer = site.requestPhotos(false)
    await nextTick()
    expect(document.querySelector('[data-test="picker"]')).not.toBeNull()
    site.reset()
    expect(await answer).toBeNull()
    await nextTick()
    expect(document.querySelector('[data-test="picker"]')).toBeNull()
  })
})
