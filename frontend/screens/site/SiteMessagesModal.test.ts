import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { deferred, scriptedApi, type Answer, type Route } from '../../cloud/testApi'
import { setApi } from '../../shell/api'
import type { ContactMessage } from '../../shell/records'
import SiteMessagesModal from './SiteMessagesModal.vue'
import { useSite } from './useSite'

// The store of this file talks to a scripted service whose routes each test sets.
let routes: Record<string, Route> = {}
const scripted = scriptedApi(new Proxy({}, {
  get: (_, key: string) => routes[key],
}) as Record<string, Route>)
setApi(scripted.api)
const site = useSite()
let w: VueWrapper | null = null

const ok = (body: unknown = { ok: true }): Answer => ({ status: 200, body })
const message = (id: string, over: Partial<ContactMessage> = {}): ContactMessage => ({
  id, sender_name: `Visiteur ${id}`, sender_email: `${id}@exemple.fr`, message: `Bonjour ${id}`, created_at: '2025-06-14T09:30:00Z', read_at: null, ...over,
})

async function open(list: ContactMessage[] | (() => Answer | Promise<Answer>), extra: Record<string, Route> = {}) {
  routes = { 'GET /api/site/messages': typeof list === 'function' ? list : () => ok(list), ...extra }
  w = mount(SiteMessagesModal, { attachTo: document.body })
  await vi.advanceTimersByTimeAsync(0)
}

const q = (sel: string) => document.querySelector(`[data-test="${sel}"]`) as HTMLElement | null
const qa = (sel: string) => [...document.querySelectorAll(`[data-test="${sel}"]`)] as HTMLElement[]
const click = async (el: Element | null) => {
  ;(el as HTMLElement).click()
  await vi.advanceTimersByTimeAsync(0)
}
const confirmButton = () => document.querySelectorAll<HTMLButtonElement>('[data-confirm]')[0]

beforeEach(() => {
  vi.useFakeTimers()
  site.reset()
  scripted.seen.length = 0
})
afterEach(() => {
  w?.unmount()
  w = null
  site.reset()
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.replaceChildren()
})

describe('the inbox', () => {
  test('"Chargement…" until the first answer; then the rows in the service\'s order, dated by the long form', async () => {
    const held = deferred()
    await open(() => held.promise)
    expect(q('inbox-loading')!.textContent!.trim()).toBe('Chargement…')
    held.resolve(ok([message('b'), message('a', { read_at: '2025-06-15T10:00:00Z', created_at: '2025-05-02' })]))
    await vi.advanceTimersByTimeAsync(0)
    expect(qa('inbox-name').map((e) => e.textContent)).toEqual(['Visiteur b', 'Visiteur a'])
    expect(qa('inbox-date')[1].textContent).toBe('2 mai 2025')
    expect(qa('inbox-dot').map((d) => d.classList.contains('on'))).toEqual([true, false])
  })

  test('no message: the empty state', async () => {
    await open([])
    expect(q('inbox-empty')!.textContent).toContain('Aucun message')
    expect(q('inbox-empty')!.textContent).toContain('Les messages envoyés depuis le formulaire de contact de votre site apparaîtront ici.')
  })

  test('a refused inbox shows its text under the list', async () => {
    await open(() => ({ status: 500, body: { error: 'x' } }))
    expect(q('inbox-error')!.textContent).toBe('Messages indisponibles')
    expect(q('inbox-loading')).toBeNull()
  })

  test('opening an unread message marks it read, clears its dot and lowers the badge; one open at a time', async () => {
    await open([message('a'), message('b')], { 'PUT /api/site/messages/a/read': () => ok() })
    expect(site.unreadMessages.value).toBe(2)
    await click(qa('inbox-row')[0])
    expect(q('inbox-text')!.textContent).toBe('Bonjour a')
    expect(qa('inbox-dot')[0].classList.contains('on')).toBe(false)
    expect(site.unreadMessages.value).toBe(1)
    await click(qa('inbox-row')[1])
    expect(qa('inbox-open')).toHaveLength(1)
    expect(q('inbox-text')!.textContent).toBe('Bonjour b')
    await click(qa('inbox-row')[1])
    expect(q('inbox-open')).toBeNull()
  })

  test('the reply link: a fixed scheme and subject, the address encoded; none without an address', async () => {
    await open([message('a', { sender_email: 'lea@exemple.fr?bcc=spy@evil.test' }), message('b', { sender_email: '' }), message('c', { sender_email: undefined })],
      { 'PUT /api/site/messages/a/read': () => ok(), 'PUT /api/site/messages/b/read': () => ok(), 'PUT /api/site/messages/c/read': () => ok() })
    await click(qa('inbox-row')[0])
    const link = q('inbox-reply') as HTMLAnchorElement
    expect(link.getAttribute('href')).toBe('mailto:lea%40exemple.fr%3Fbcc%3Dspy%40evil.test?subject=Re%20%3A%20votre%20message')
    expect(link.textContent!.trim()).toBe('Répondre à lea@exemple.fr?bcc=spy@evil.test')
    await click(qa('inbox-row')[1])
    expect(q('inbox-reply')).toBeNull()
    await click(qa('inbox-row')[2])
    expect(q('inbox-reply')).toBeNull()
  })

  test('visitor texts are shown as text', async () => {
    await open([message('x', { sender_name: '<img src=x onerror=alert(1)>', message: '<script>alert(1)</script>\n"><svg onload=alert(2)>' })],
      { 'PUT /api/site/messages/x/read': () => ok() })
    await click(qa('inbox-row')[0])
    expect(q('inbox-name')!.textContent).toBe('<img src=x onerror=alert(1)>')
    expect(q('inbox-text')!.textContent).toBe('<script>alert(1)</script>\n"><svg onload=alert(2)>')
    expect(document.querySelector('.vt-modal img, .vt-modal script, .vt-modal svg[onload]')).toBeNull()
  })
})

describe('deleting', () => {
  test('confirmed: the message leaves the list and the badge; the last one leaves "Aucun message"', async () => {
    const held = deferred()
    await open([message('a')], { 'PUT /api/site/messages/a/read': () => deferred().promise, 'DELETE /api/site/messages/a': () => held.promise })
    await click(qa('inbox-row')[0])
    await click(q('inbox-delete'))
    expect(document.body.textContent).toContain('Supprimer ce message ?')
    expect(document.body.textContent).toContain('Le message de Visiteur a sera définitivement supprimé.')
    await click(confirmButton())
    await click(confirmButton())
    expect(scripted.seen.filter((r) => r.method === 'DELETE')).toHaveLength(1)
    expect(confirmButton().disabled).toBe(true)
    held.resolve(ok())
    await vi.advanceTimersByTimeAsync(0)
    expect(confirmButton()).toBeUndefined()
    expect(q('inbox-empty')!.textContent).toContain('Aucun message')
    expect(site.unreadMessages.value).toBe(0)
  })

  test('a failure keeps the confirmation open and shows its text there and under the list', async () => {
    await open([message('a')], { 'PUT /api/site/messages/a/read': () => ok(), 'DELETE /api/site/messages/a': () => ({ status: 500, body: { error: 'Serveur indisponible' } }) })
    await click(qa('inbox-row')[0])
    await click(q('inbox-delete'))
    await click(confirmButton())
    expect(confirmButton()).toBeDefined()
    expect(q('inbox-delete-error')!.textContent).toBe('Serveur indisponible')
    expect(q('inbox-error')!.textContent).toBe('Serveur indisponible')
    expect(qa('inbox-row')).toHaveLength(1)
  })
})
