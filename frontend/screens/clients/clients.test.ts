import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { signInScripted, type Answer, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import { useNavigation } from '../../shell/useNavigation'
import { avatarLetter, clientBody, sessionCountLabel } from './clientForm'
import { createClientsStore, readClient } from './useClients'

const routes: Record<string, Route> = {}
const service = signInScripted(routes, createFakeHost({ isDesktop: false }))

const { default: ClientsView } = await import('./ClientsView.vue')
const { default: ClientFormModal } = await import('./ClientFormModal.vue')
const { useClients } = await import('./useClients')

const answer = (key: string, a: Answer | (() => Answer | Promise<Answer>)) => (routes[key] = typeof a === 'function' ? a : () => a)
const C = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: `Client ${id}`, email: null, phone: null, notes: null, created_at: '', ...extra })
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const type = async (sel: string, value: string) => {
  const el = q<HTMLInputElement>(sel)!
  el.value = value
  el.dispatchEvent(new Event('input'))
  await nextTick()
}
let wrapper: VueWrapper | null = null

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useClients().reset()
  useNavigation().reset()
  service.seen.length = 0
  for (const k of Object.keys(routes)) delete routes[k]
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('client records', () => {
  test.each([
    [{ name: ' Claire Martin ', email: '', phone: '  ', notes: '' }, { name: 'Claire Martin', email: null, phone: null, notes: null }],
    [{ name: 'A', email: ' pas-une-adresse ', phone: ' 06 12 ', notes: ' mat\n ' }, { name: 'A', email: 'pas-une-adresse', phone: '06 12', notes: 'mat' }],
  ])('body of %j', (fields, body) => {
    expect(clientBody(fields)).toEqual(body)
    expect(Object.keys(clientBody(fields))).toEqual(['name', 'email', 'phone', 'notes'])
  })

  test.each([[0, '0 séance'], [1, '1 séance'], [2, '2 séances'], [12, '12 séances']])('%i → %s', (n, label) => {
    expect(sessionCountLabel(n)).toBe(label)
  })

  test.each([[undefined, 0], [null, 0], ['3', 3], ['x', 0], ['', 0], [2, 2]])('session_count %j reads %i', (raw, n) => {
    expect(readClient({ id: 7, name: 'A', session_count: raw }).session_count).toBe(n)
    expect(readClient({ id: 7, name: 'A', session_count: raw }).id).toBe('7')
  })

  test.each([['élise', 'É'], ['𝒜lice', '𝒜'], ['', '?'], ['  ', ' ']])('avatar of %j is %j', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter)
  })
})

describe('clients store', () => {
  const store = () => createClientsStore({ api: service.api, token: () => 'tok' })

  test('ensureLoaded fetches once, even when asked twice at once, and not again once loaded', async () => {
    answer('GET /api/clients', { status: 200, body: [C('a', { session_count: 2 })] })
    const s = store()
    await Promise.all([s.ensureLoaded(), s.ensureLoaded()])
    await s.ensureLoaded()
    expect(service.seen.map((r) => r.path)).toEqual(['/api/clients'])
    expect(s.clients.value[0].session_count).toBe(2)
  })

  test('writes go to one encoded path segment, then the list is fetched again', async () => {
    answer('GET /api/clients', { status: 200, body: [] })
    answer('POST /api/clients', { status: 201, body: { id: 42, name: 'X' } })
    answer('PUT /api/clients/a%2F..%2Fb', { status: 200, body: {} })
    answer('DELETE /api/clients/c%3Fx%3D1', { status: 200, body: { ok: true } })
    const s = store()
    const body = { name: 'X', email: null, phone: null, notes: null }
    expect(await s.createClient(body)).toBe('42')
    await s.updateClient('a/../b', body)
    await s.removeClient('c?x=1')
    expect(service.seen.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /api/clients', 'GET /api/clients', 'PUT /api/clients/a%2F..%2Fb', 'GET /api/clients', 'DELETE /api/clients/c%3Fx%3D1', 'GET /api/clients',
    ])
    await expect(s.updateClient('..', body)).rejects.toThrow('Identifiant invalide')
  })

  test.each([
    ['createClient', { status: 400, body: { error: 'Le nom du client est requis' } }, 'Le nom du client est requis'],
    ['createClient', { status: 500 }, 'Création impossible'],
    ['createClient', { status: 201, body: {} }, 'Création impossible'],
    ['updateClient', { status: 404, body: { error: 'Client introuvable' } }, 'Client introuvable'],
    ['updateClient', { status: 502 }, 'Modification impossible'],
    ['removeClient', { status: 500 }, 'Suppression impossible'],
  ])('%s answered %j fails with %s', async (op, reply, text) => {
    answer('POST /api/clients', reply)
    answer('PUT /api/clients/a', reply)
    answer('DELETE /api/clients/a', reply)
    const s = store()
    const body = { name: 'X', email: null, phone: null, notes: null }
    const run = op === 'createClient' ? s.createClient(body) : op === 'updateClient' ? s.updateClient('a', body) : s.removeClient('a')
    await expect(run).rejects.toThrow(text)
    expect(service.seen.filter((r) => r.method === 'GET')).toEqual([])
  })
})

describe('client form', () => {
  test('a name of spaces cannot be saved; blank contacts go as null, the e-mail as typed; saved then close', async () => {
    answer('POST /api/clients', { status: 201, body: { id: 'n1' } })
    answer('GET /api/clients', { status: 200, body: [] })
    const order: string[] = []
    wrapper = mount(ClientFormModal, {
      attachTo: document.body, props: { onSaved: (id: string) => order.push(`saved ${id}`), onClose: () => order.push('close') },
    })
    expect(q('.vt-modal__title')?.textContent).toBe('Nouveau client')
    expect(document.activeElement).toBe(q('[data-test="client-name-field"]'))
    expect(q('[data-test="client-form"]')?.hasAttribute('novalidate')).toBe(true)
    await type('[data-test="client-name-field"]', '   ')
    expect(q<HTMLButtonElement>('[data-test="client-save"]')!.disabled).toBe(true)
    await type('[data-test="client-name-field"]', ' Hugo Bernard ')
    await type('[data-test="client-email-field"]', 'hugo@')
    q('[data-test="client-save"]')!.click()
    await flushPromises()
    expect(service.seen[0]).toMatchObject({ method: 'POST', body: { name: 'Hugo Bernard', email: 'hugo@', phone: null, notes: null } })
    expect(order).toEqual(['saved n1', 'close'])
  })

  test('edit: a refusal shows its text and keeps the dialog', async () => {
    answer('PUT /api/clients/c1', { status: 400, body: { error: 'E-mail invalide' } })
    wrapper = mount(ClientFormModal, { attachTo: document.body, props: { client: readClient(C('c1', { phone: '06' })) } })
    expect(q('.vt-modal__title')?.textContent).toBe('Modifier le client')
    expect(q<HTMLInputElement>('[data-test="client-phone-field"]')!.value).toBe('06')
    q('[data-test="client-save"]')!.click()
    await flushPromises()
    expect(q('[data-test="client-form-error"]')?.textContent).toBe('E-mail invalide')
    expect(wrapper.emitted('close')).toBeUndefined()
  })
})

describe('clients screen', () => {
  test('rows: the avatar, contacts only when set, the count; deleting the last client shows the empty state', async () => {
    let list = [C('a', { name: 'élise', email: 'e@x.test', phone: '06 00', session_count: 1 }), C('b', { session_count: 0 })]
    answer('GET /api/clients', () => ({ status: 200, body: list }))
    answer('DELETE /api/clients/a', { status: 500, body: { error: 'Refusé' } })
    answer('DELETE /api/clients/b', () => {
      list = []
      return { status: 200, body: { ok: true } }
    })
    wrapper = mount(ClientsView, { attachTo: document.body })
    await nextTick()
    expect(q('[data-test="clients-loading"]')?.textContent).toBe('Chargement…')
    await flushPromises()
    const rows = [...document.querySelectorAll('[data-test="client-row"]')]
    expect(rows.map((r) => r.id)).toEqual(['client-a', 'client-b'])
    expect(rows.map((r) => r.querySelector('.avatar')?.textContent)).toEqual(['É', 'C'])
    expect(rows.map((r) => r.querySelector('[data-test="client-contacts"]')?.textContent)).toEqual(['e@x.test06 001 séance', '0 séance'])

    ;(rows[0].querySelector('[data-test="client-delete"]') as HTMLElement).click()
    await nextTick()
    expect(q('.vt-confirm__message')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'Le client élise sera supprimé. Ses séances ne sont pas supprimées — elles sont simplement détachées de ce client.')
    q('[data-confirm]')!.click()
    await flushPromises()
    expect(q('[data-test="client-delete-error"]')?.textContent).toBe('Refusé')
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Annuler')!.click()
    await nextTick()
    ;(document.querySelectorAll('[data-test="client-delete"]')[1] as HTMLElement).click()
    await nextTick()
    expect(q('[data-test="client-delete-error"]')).toBeNull()
    q('[data-confirm]')!.click()
    await flushPromises()
    expect(q('[data-confirm]')).toBeNull()
    expect(q('[data-test="clients-empty"]')?.textContent).toContain('Aucun client')
    expect(q('[data-test="client-new-empty"]')?.textContent?.trim()).toBe('Nouveau client')
  })

  test('highlight: the row is centred and flashes; 2,200 ms later the mark and the highlight go; a new one restarts the timer', async () => {
    const odd = 'x"]'
    answer('GET /api/clients', { status: 200, body: [C('a'), C(odd), C('z')] })
    const scrolled: [string, unknown][] = []
    Element.prototype.scrollIntoView = function (this: Element, arg?: unknown) {
      scrolled.push([this.id, arg])
    } as typeof Element.prototype.scrollIntoView
    const nav = useNavigation()
    await useClients().fetchClients()
    vi.useFakeTimers()
    nav.openClient(odd)
    wrapper = mount(ClientsView, { attachTo: document.body })
    await flushPromises()
    expect(scrolled).toEqual([[`client-${odd}`, { block: 'center' }]])
    expect(document.getElementById(`client-${odd}`)?.classList.contains('flash')).toBe(true)
    vi.advanceTimersByTime(1000)
    nav.openClient('z')
    await flushPromises()
    expect(document.getElementById('client-z')?.classList.contains('flash')).toBe(true)
    expect(document.getElementById(`client-${odd}`)?.classList.contains('flash')).toBe(false)
    vi.advanceTimersByTime(2199)
    expect(nav.highlightClientId.value).toBe('z')
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(nav.highlightClientId.value).toBeNull()
    expect(document.querySelector('.flash')).toBeNull()
  })

  test('the timer ends with the screen', async () => {
    answer('GET /api/clients', { status: 200, body: [C('a')] })
    Element.prototype.scrollIntoView = () => {}
    const nav = useNavigation()
    await useClients().fetchClients()
    vi.useFakeTimers()
    wrapper = mount(ClientsView, { attachTo: document.body })
    nav.openClient('a')
    nav.view.value = 'library'
    await flushPromises()
    wrapper.unmount()
    wrapper = null
    vi.advanceTimersByTime(5000)
    expect(nav.highlightClientId.value).toBe('a')
  })
})
