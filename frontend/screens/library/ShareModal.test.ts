// The share dialog over a scripted service: the expiry controls, creation
// then copy, the "Copié" mark, deletion, the journal and its late answers.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import { setApi } from '../../shell/api'
import { setHost } from '../../shell/host'
import { createFakeHost } from '../../shell/host-fake'
import { dayFieldText } from '../../shell/format'
import type { Photo, ShareLink } from '../../shell/records'
import { daysFromToday, expiryInstant } from './shareLinks'

const routes: Record<string, Route> = {}
const service = scriptedApi(routes)
setApi(service.api)
setHost(createFakeHost({ isDesktop: false, apiBase: 'https://api.test' }))
const { default: ShareModal } = await import('./ShareModal.vue')

const PHOTO: Pick<Photo, 'id' | 'title' | 'original_filename' | 'media_type'> = { id: 'p1', title: null, original_filename: 'IMG_1.JPG', media_type: 'photo' }
const link = (id: string, extra: Partial<ShareLink> = {}): ShareLink => ({
  id, token: `tok-${id}`, mode: 'view', expiresAt: null, expired: false, openCount: 0, lastOpenedAt: null, ...extra,
})
const ok = (body: unknown): Answer => ({ status: 200, body })

let wrapper: VueWrapper | null = null
const writes: string[] = []
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => q(sel)?.textContent?.replace(/\s+/g, ' ').trim()
const click = async (el: Element | null) => {
  (el as HTMLElement).click()
  await flushPromises()
}
const chipsOn = () => all('[data-test="share-chip"]').filter((c) => c.classList.contains('on')).map((c) => c.textContent)
/** Sets a field of the dialog (teleported out of the wrapper) as typing or ticking would. */
async function setField(sel: string, value: string | boolean) {
  const el = q<HTMLInputElement>(sel)!
  if (typeof value === 'boolean') {
    el.checked = value
    el.dispatchEvent(new Event('change'))
  } else {
    el.value = value
    el.dispatchEvent(new Event('input'))
  }
  await nextTick()
}
const linkEl = (id: string) => q(`[data-test="share-link"][data-id="${id}"]`)!

async function open(list: ShareLink[] | (() => Answer | Promise<Answer>), photo = PHOTO) {
  routes['GET /api/shares/photo/p1'] = typeof list === 'function' ? list : () => ok(list)
  wrapper = mount(ShareModal, { props: { photo }, attachTo: document.body })
  await flushPromises()
}

beforeEach(() => {
  writes.length = 0
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true, value: { writeText: async (t: string) => void writes.push(t) },
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  for (const k of Object.keys(routes)) delete routes[k]
  service.seen.length = 0
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('expiry', () => {
  test('opens on view, today plus 7 days and its chip; another date, "Sans limite" and the chips', async () => {
    await open([])
    expect(text('.vt-modal__title')).toBe('Partager « IMG_1.JPG »')
    expect(q('[data-test="share-mode-view"]')!.classList.contains('on')).toBe(true)
    const date = q<HTMLInputElement>('[data-test="share-date"]')!
    expect(date.value).toBe(dayFieldText(daysFromToday(7)))
    expect(chipsOn()).toEqual(['7 jours'])
    await setField('[data-test="share-date"]', dayFieldText(daysFromToday(9)))
    expect(chipsOn()).toEqual([])
    // A day before today, or a text that is no day, cannot be chosen.
    await setField('[data-test="share-date"]', dayFieldText(daysFromToday(-1)))
    expect(q<HTMLButtonElement>('[data-test="share-create"]')!.disabled).toBe(true)
    await setField('[data-test="share-date"]', '32/01/2030')
    expect(q<HTMLButtonElement>('[data-test="share-create"]')!.disabled).toBe(true)
    await click(all('[data-test="share-chip"]')[2])
    expect(chipsOn()).toEqual(['30 jours'])
    expect(date.value).toBe(dayFieldText(daysFromToday(30)))
    await setField('[data-test="share-never"]', true)
    expect(date.disabled).toBe(true)
    expect(chipsOn()).toEqual([])
    await click(all('[data-test="share-chip"]')[0])
    expect(q<HTMLInputElement>('[data-test="share-never"]')!.checked).toBe(false)
    expect(chipsOn()).toEqual(['1 jour'])
    await setField('[data-test="share-date"]', '')
    expect(q<HTMLButtonElement>('[data-test="share-create"]')!.disabled).toBe(true)
    await setField('[data-test="share-never"]', true)
    expect(q<HTMLButtonElement>('[data-test="share-create"]')!.disabled).toBe(false)
  })

  test('a video has its own hint; the title names the item by its title when set', async () => {
    await open([], { ...PHOTO, title: 'La sortie', media_type: 'video' })
    expect(text('.vt-modal__title')).toBe('Partager « La sortie »')
    expect(text('[data-test="share-mode-view"]')).toContain('Un lecteur, sur fond noir.')
  })
})

describe('creating and copying', () => {
  test('the new link stands first and is copied; "Copié" goes at 1,800 ms unless another copy took it', async () => {
    let sent: unknown = null
    routes['POST /api/shares'] = (_m, body) => ((sent = body), ok(link('new', { mode: 'download' })))
    await open([link('old')])
    await click(q('[data-test="share-mode-download"]'))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await click(q('[data-test="share-create"]'))
    expect(sent).toEqual({ photoId: 'p1', mode: 'download', expiresAt: expiryInstant(daysFromToday(7)) })
    expect(all('[data-test="share-link"]').map((l) => l.dataset.id)).toEqual(['new', 'old'])
    expect(writes).toEqual(['https://api.test/s/tok-new'])
    expect(linkEl('new').querySelector('[data-test="share-copy"]')!.textContent!.trim()).toBe('Copié')
    expect(text('[data-test="share-badge"]')).toBe('Téléchargement')

    vi.advanceTimersByTime(1000)
    await click(linkEl('old').querySelector('[data-test="share-copy"]'))
    expect(linkEl('new').querySelector('[data-test="share-copy"]')!.textContent!.trim()).toBe('Copier')
    vi.advanceTimersByTime(800)
    await nextTick()
    // The first copy's clear does not take the second one's mark.
    expect(linkEl('old').querySelector('[data-test="share-copy"]')!.textContent!.trim()).toBe('Copié')
    vi.advanceTimersByTime(1000)
    await nextTick()
    expect(linkEl('old').querySelector('[data-test="share-copy"]')!.textContent!.trim()).toBe('Copier')
  })

  test('"Sans limite" sends null; a failure shows its text; one creation at a time', async () => {
    const answer = deferred()
    const bodies: unknown[] = []
    routes['POST /api/shares'] = (_m, body) => (bodies.push(body), answer.promise)
    await open([])
    await setField('[data-test="share-never"]', true)
    q<HTMLButtonElement>('[data-test="share-create"]')!.click()
    q<HTMLButtonElement>('[data-test="share-create"]')!.click()
    await nextTick()
    expect(text('[data-test="share-create"]')).toBe('Création…')
    answer.resolve({ status: 400, body: { error: 'La date d’expiration est déjà passée' } })
    await flushPromises()
    expect(bodies).toEqual([{ photoId: 'p1', mode: 'view', expiresAt: null }])
    expect(text('[data-test="share-error"]')).toBe('La date d’expiration est déjà passée')
    expect(text('[data-test="share-none"]')).toBe('Aucun partage pour l’instant.')
  })

  test('a failed load leaves the list empty under its error; a clipboard that refuses still lists the link', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async () => { throw new Error('no') } } })
    document.execCommand = () => false
    routes['POST /api/shares'] = () => ok(link('new'))
    await open(() => ({ status: 500, body: {} }))
    expect(text('[data-test="share-error"]')).toBe('Chargement des partages impossible')
    expect(text('[data-test="share-none"]')).toBe('Aucun partage pour l’instant.')
    await click(q('[data-test="share-create"]'))
    expect(q('[data-test="share-error"]')).toBeNull()
    expect(all('[data-test="share-link"]')).toHaveLength(1)
    expect(linkEl('new').querySelector('[data-test="share-copy"]')!.textContent!.trim()).toBe('Copier')
  })

  test('an expired link: its text in the danger colour, copy disabled', async () => {
    await open([link('x', { expired: true, expiresAt: '2025-01-05T22:59:59.000Z' })])
    const el = linkEl('x')
    expect(el.querySelector('[data-test="share-expiry-text"]')!.classList.contains('danger')).toBe(true)
    expect(el.querySelector('[data-test="share-expiry-text"]')!.textContent).toMatch(/^Expiré le \d+ janvier 2025$/)
    expect(el.querySelector<HTMLButtonElement>('[data-test="share-copy"]')!.disabled).toBe(true)
  })
})

describe('deleting and the journal', () => {
  test('deleting the link whose journal is open closes it; a second deletion waits for the first', async () => {
    const answer = deferred()
    const deletes: string[] = []
    routes['DELETE /api/shares/a'] = () => (deletes.push('a'), answer.promise)
    routes['DELETE /api/shares/b'] = () => (deletes.push('b'), ok({}))
    routes['GET /api/shares/a/opens'] = () => ok([])
    await open([link('a'), link('b')])
    await click(linkEl('a').querySelector('[data-test="share-journal"]'))
    expect(text('[data-test="share-journal-panel"]')).toBe('Ce lien n’a encore jamais été ouvert.')
    linkEl('a').querySelector<HTMLButtonElement>('[data-test="share-delete"]')!.click()
    await nextTick()
    expect(linkEl('a').querySelector<HTMLButtonElement>('[data-test="share-delete"]')!.disabled).toBe(true)
    await click(linkEl('b').querySelector('[data-test="share-delete"]'))
    answer.resolve({ status: 200, body: {} })
    await flushPromises()
    expect(deletes).toEqual(['a'])
    expect(all('[data-test="share-link"]').map((l) => l.dataset.id)).toEqual(['b'])
    expect(q('[data-test="share-journal-panel"]')).toBeNull()
  })

  test('a late journal answer is dropped; the count rises to the entries', async () => {
    const late = deferred()
    routes['GET /api/shares/a/opens'] = () => late.promise
    routes['GET /api/shares/b/opens'] = () => ok([
      { openedAt: '2025-01-05T09:07:00', userAgent: 'Slackbot-LinkExpanding 1.0', ip: '10.0.0.2' },
      { openedAt: '2025-01-05T08:00:00', userAgent: '', ip: null },
      { openedAt: '2025-01-04T08:00:00', userAgent: 'curl/8', ip: '10.0.0.3' },
    ])
    await open([link('a', { openCount: 2, lastOpenedAt: '2025-01-05T09:07:00' }), link('b')])
    expect(linkEl('a').querySelector('[data-test="share-journal"]')!.textContent!.trim()).toBe('Ouvert 2 fois · dernière fois le 5 janv. 2025, 09:07')
    expect(linkEl('b').querySelector('[data-test="share-journal"]')!.textContent!.trim()).toBe('Jamais ouvert')
    await click(linkEl('a').querySelector('[data-test="share-journal"]'))
    expect(text('[data-test="share-journal-panel"]')).toBe('Chargement du journal…')
    await click(linkEl('b').querySelector('[data-test="share-journal"]'))
    late.resolve(ok([{ openedAt: '2025-01-01T00:00:00Z', userAgent: 'x', ip: '1.1.1.1' }]))
    await flushPromises()
    expect(all('[data-test="share-journal-panel"]')).toHaveLength(1)
    expect(all('[data-test="share-entry"]').map((e) => [...e.children].map((c) => c.textContent))).toEqual([
      ['5 janv. 2025, 09:07', 'Aperçu automatique (Slackbot)', '10.0.0.2'],
      ['5 janv. 2025, 08:00', 'Navigateur inconnu', ''],
      ['4 janv. 2025, 08:00', 'Aperçu automatique (curl)', '10.0.0.3'],
    ])
    expect(linkEl('b').querySelector('[data-test="share-journal"]')!.textContent!.trim()).toBe('Ouvert 3 fois')
    expect(linkEl('a').querySelector('[data-test="share-journal"]')!.textContent!.trim()).toMatch(/^Ouvert 2 fois/)
    // The journal button toggles.
    await click(linkEl('b').querySelector('[data-test="share-journal"]'))
    expect(q('[data-test="share-journal-panel"]')).toBeNull()
  })

  test('a journal failure sets the error line, which a journal opening does not clear', async () => {
    routes['GET /api/shares/a/opens'] = () => ({ status: 500, body: {} })
    routes['GET /api/shares/b/opens'] = () => ok([])
    await open([link('a'), link('b')])
    await click(linkEl('a').querySelector('[data-test="share-journal"]'))
    expect(text('[data-test="share-error"]')).toBe('Journal indisponible')
    await click(linkEl('b').querySelector('[data-test="share-journal"]'))
    expect(text('[data-test="share-error"]')).toBe('Journal indisponible')
  })
})
