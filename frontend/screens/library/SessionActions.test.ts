import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { deferred, signInScripted, type Answer, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import { DAY_FIELD_ERROR } from '../../shell/format'
import type { Session } from '../../shell/records'
import { sessionBody, sessionFields } from './sessionForm'

const deletion = vi.hoisted(() => ({
  run: vi.fn<(id: string) => Promise<void>>(),
  // Two trashed photos of 1 Mo beside what the record counts.
  contents: vi.fn(async (s: { photo_count: number; video_count: number; total_size_bytes: number }) =>
    ({ total: s.photo_count + 2, videos: s.video_count, bytes: s.total_size_bytes + 1024 * 1024 })),
}))
vi.mock('./sessionDeletion', async (orig) => ({
  ...(await orig<typeof import('./sessionDeletion')>()),
  useSessionDeletion: () => ({ deleteSession: (id: string) => deletion.run(id), contents: (s: never) => deletion.contents(s) }),
}))

// One scripted service for the whole file (the stores are single instances).
const routes: Record<string, Route> = {}
const service = signInScripted(routes, createFakeHost({ isDesktop: true }))

const { default: SessionActions } = await import('./SessionActions.vue')
const { default: SessionFormModal } = await import('./SessionFormModal.vue')
const { useSessionMenu } = await import('./useSessionMenu')
const { useClients } = await import('../clients/useClients')

const S = (extra: Partial<Session> = {}): Session => ({
  id: 's1', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14T00:00:00Z', created_at: '2025-01-01', location: 'Annecy',
  client_id: 'c1', photo_count: 4, video_count: 1, total_size_bytes: 3 * 1024 * 1024, delete_protected: false, local_state: 'local', ...extra,
})
const TYPES = [{ id: 'mariage', label: 'Mariage', color: 'x' }, { id: 'autre', label: 'Autre', color: 'y' }]

const menu = useSessionMenu()
let wrapper: VueWrapper | null = null
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const byText = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)
const type = async (sel: string, value: string) => {
  const el = q<HTMLInputElement>(sel)!
  el.value = value
  el.dispatchEvent(new Event('input'))
  await nextTick()
}
const deleteTargetId = () => menu.deleteTarget.value?.id
const requests = () => service.seen.map((r) => `${r.method} ${r.path}`)

function answer(key: string, a: Answer | (() => Answer | Promise<Answer>)) {
  routes[key] = typeof a === 'function' ? a : () => a
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  menu.reset()
  useClients().reset()
  service.seen.length = 0
  for (const k of Object.keys(routes)) delete routes[k]
  deletion.run.mockReset()
  document.body.innerHTML = ''
})

describe('session body', () => {
  test.each([
    ['a new session, nothing but the name', { name: ' Baptême ', type: 'autre', shootDate: '', location: '', clientId: '' },
      { name: 'Baptême', type: 'autre', shootDate: null, location: null, clientId: null }],
    ['a location of spaces', { name: 'A', type: 'mariage', shootDate: '2025-06-14', location: '   ', clientId: 'c1' },
      { name: 'A', type: 'mariage', shootDate: '2025-06-14', location: null, clientId: 'c1' }],
    ['ids unknown to the lists go back unchanged', { name: 'A', type: 'ancien-type', shootDate: '', location: ' Lyon ', clientId: 'gone' },
      { name: 'A', type: 'ancien-type', shootDate: null, location: 'Lyon', clientId: 'gone' }],
  ])('%s', (_what, fields, body) => {
    expect(sessionBody(fields)).toEqual(body)
    expect(Object.keys(sessionBody(fields))).toEqual(['name', 'type', 'shootDate', 'location', 'clientId'])
  })

  test('fields of an edited session and of a new one', () => {
    expect(sessionFields(S(), TYPES)).toEqual({ name: 'Mariage Inès', type: 'mariage', shootDate: '2025-06-14', location: 'Annecy', clientId: 'c1' })
    expect(sessionFields(null, TYPES).type).toBe('mariage')
    expect(sessionFields(null, []).type).toBe('autre')
  })
})

describe('session form', () => {
  test('a new session: a name of spaces cannot be saved; the create sends the five keys and emits saved then close', async () => {
    answer('GET /api/clients', { status: 200, body: [{ id: 'c1', name: 'Claire' }] })
    answer('POST /api/sessions', { status: 201, body: { id: 'new-1' } })
    answer('GET /api/sessions', { status: 200, body: [] })
    const order: string[] = []
    wrapper = mount(SessionFormModal, {
      attachTo: document.body, props: { onSaved: (id: string) => order.push(`saved ${id}`), onClose: () => order.push('close') },
    })
    await flushPromises()
    expect(q('.vt-modal__title')?.textContent).toBe('Nouvelle séance')
    expect(document.activeElement).toBe(q('[data-test="session-name-field"]'))
    expect([...q<HTMLSelectElement>('[data-test="session-client-field"]')!.options].map((o) => [o.value, o.text]))
      .toEqual([['', 'Aucun client'], ['c1', 'Claire']])
    await type('[data-test="session-name-field"]', '   ')
    expect(q<HTMLButtonElement>('[data-test="session-save"]')!.disabled).toBe(true)
    q<HTMLFormElement>('[data-test="session-form"]')!.dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(requests()).not.toContain('POST /api/sessions')
    await type('[data-test="session-name-field"]', ' Baptême Jules ')
    await type('[data-test="session-location-field"]', '  ')
    q<HTMLButtonElement>('[data-test="session-save"]')!.click()
    await flushPromises()
    expect(service.seen.find((r) => r.method === 'POST')?.body).toEqual({
      name: 'Baptême Jules', type: 'mariage', shootDate: null, location: null, clientId: null,
    })
    expect(order).toEqual(['saved new-1', 'close'])
  })

  test('rename: an unknown type and client show as empty choices and are sent back unchanged with every key', async () => {
    answer('GET /api/clients', { status: 200, body: [{ id: 'c1', name: 'Claire' }] })
    answer('PUT /api/sessions/s%2F1', { status: 200, body: {} })
    answer('GET /api/sessions', { status: 200, body: [] })
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startRename(S({ id: 's/1', type: 'ancien-type', client_id: 'gone' }))
    await flushPromises()
    expect(q('.vt-modal__title')?.textContent).toBe('Modifier la séance')
    expect(q<HTMLSelectElement>('[data-test="session-type-field"]')!.selectedIndex).toBe(-1)
    expect(q<HTMLSelectElement>('[data-test="session-client-field"]')!.selectedIndex).toBe(-1)
    expect(q('[data-test="session-type-hint"]')?.getAttribute('title'))
      .toBe('Vous pouvez personnaliser cette liste de types dans Réglages › Application.')
    await type('[data-test="session-name-field"]', 'Mariage Inès & Paul')
    byText('Enregistrer')!.click()
    await flushPromises()
    expect(service.seen.find((r) => r.method === 'PUT')?.body).toEqual({
      name: 'Mariage Inès & Paul', type: 'ancien-type', shootDate: '2025-06-14', location: 'Annecy', clientId: 'gone',
    })
    expect(menu.renameTarget.value).toBeNull()
  })

  test('the shoot date shows and is typed as jj/mm/aaaa; a text that is no day is refused with its error, nothing sent; emptied, null', async () => {
    answer('GET /api/clients', { status: 200, body: [] })
    answer('PUT /api/sessions/s1', { status: 200, body: {} })
    answer('GET /api/sessions', { status: 200, body: [] })
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startRename(S({ id: 's1' }))
    await flushPromises()
    const date = q<HTMLInputElement>('[data-test="session-date-field"]')!
    expect([date.type, date.value, date.placeholder]).toEqual(['text', '14/06/2025', 'jj/mm/aaaa'])
    await type('[data-test="session-date-field"]', '31/02/2025')
    date.dispatchEvent(new Event('blur'))
    await flushPromises()
    expect(date.getAttribute('aria-invalid')).toBe('true')
    byText('Enregistrer')!.click()
    await flushPromises()
    expect(q('[data-test="session-form-error"]')?.textContent).toBe(DAY_FIELD_ERROR)
    expect(requests()).not.toContain('PUT /api/sessions/s1')
    await type('[data-test="session-date-field"]', '24/12/2025')
    expect(date.getAttribute('aria-invalid')).toBeNull()
    byText('Enregistrer')!.click()
    await flushPromises()
    expect(service.seen.find((r) => r.method === 'PUT')?.body).toMatchObject({ shootDate: '2025-12-24' })
    // Emptied: it shows empty and is sent as null.
    menu.startRename(S({ id: 's1' }))
    await flushPromises()
    await type('[data-test="session-date-field"]', '')
    expect(q<HTMLInputElement>('[data-test="session-date-field"]')!.value).toBe('')
    byText('Enregistrer')!.click()
    await flushPromises()
    expect(service.seen.filter((r) => r.method === 'PUT').at(-1)?.body).toMatchObject({ shootDate: null })
  })


  test.each([
    [{ status: 400, body: { error: 'Nom de séance trop long' } }, 'Nom de séance trop long'],
    [{ status: 502 }, 'Modification impossible'],
  ])('a refused save shows %j under the fields and keeps what was typed', async (refusal, text) => {
    answer('GET /api/clients', { status: 200, body: [] })
    answer('PUT /api/sessions/s1', refusal)
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startRename(S())
    await flushPromises()
    await type('[data-test="session-name-field"]', 'Autre nom')
    byText('Enregistrer')!.click()
    await flushPromises()
    expect(q('[data-test="session-form-error"]')?.textContent).toBe(text)
    expect(q<HTMLInputElement>('[data-test="session-name-field"]')!.value).toBe('Autre nom')
    expect(menu.renameTarget.value).not.toBeNull()
  })
})

describe('protection dialog', () => {
  test('the current level closes without a call; the other one saves, then closes', async () => {
    answer('PUT /api/sessions/s1', { status: 200, body: {} })
    answer('GET /api/sessions', { status: 200, body: [] })
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startProtect(S({ delete_protected: true }))
    await nextTick()
    expect(q('[data-test="protect-on"]')?.classList.contains('current')).toBe(true)
    expect(q('[data-test="protect-on"]')?.textContent).toContain('Actuel')
    q('[data-test="protect-on"]')!.click()
    await flushPromises()
    expect(menu.protectTarget.value).toBeNull()
    expect(requests()).toEqual([])
    menu.startProtect(S({ delete_protected: true }))
    await nextTick()
    q('[data-test="protect-off"]')!.click()
    await flushPromises()
    expect(service.seen.map((r) => [r.method, r.path, r.body])).toEqual([
      ['PUT', '/api/sessions/s1', { deleteProtected: false }], ['GET', '/api/sessions', undefined]])
    expect(menu.protectTarget.value).toBeNull()
  })

  test('a refused change shows its text and stays open', async () => {
    answer('PUT /api/sessions/s1', { status: 500 })
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startProtect(S())
    await nextTick()
    q('[data-test="protect-on"]')!.click()
    await flushPromises()
    expect(q('[data-test="protect-error"]')?.textContent).toBe('Modification impossible')
    expect(menu.protectTarget.value).not.toBeNull()
  })
})

describe('deletion confirmation', () => {
  const confirmButton = () => q<HTMLButtonElement>('[data-confirm]')!

  test('a protected session: the protection text, no typed field, cannot be confirmed', async () => {
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startDelete(S({ delete_protected: true }))
    await nextTick()
    expect(q('[data-test="delete-protected"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'Cette séance est protégée contre la suppression. Ouvrez la protection (icône cadenas), passez-la en « Non protégée », puis recommencez.')
    expect(q('.vt-confirm__typed')).toBeNull()
    expect(confirmButton().disabled).toBe(true)
    confirmButton().click()
    expect(deletion.run).not.toHaveBeenCalled()
  })

  test('the typed name must match exactly (case counts, spaces around do not); success closes', async () => {
    deletion.run.mockResolvedValue()
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startDelete(S())
    await nextTick()
    const warning = () => q('[data-test="delete-warning"]')?.textContent?.replace(/\s+/g, ' ').trim()
    expect(warning()).toBe(
      '⚠️ Action définitive. Cette séance (…) sera supprimée de votre ordinateur et de vos stockages cloud. Cette action ne peut pas être annulée.')
    await flushPromises()
    // The trash counts: 4 items on the record (one a video) and 2 trashed photos.
    expect(warning()).toBe(
      '⚠️ Action définitive. Cette séance (5 photos · 1 vidéo, 4.0 Mo) sera supprimée de votre ordinateur et de vos stockages cloud. Cette action ne peut pas être annulée.')
    expect(q('.vt-modal__title')?.textContent).toBe('Supprimer cette séance ?')
    expect(confirmButton().textContent?.trim()).toBe('Supprimer définitivement')
    await type('.vt-confirm__typed input', 'mariage inès')
    expect(confirmButton().disabled).toBe(true)
    await type('.vt-confirm__typed input', '  Mariage Inès ')
    expect(confirmButton().disabled).toBe(false)
    confirmButton().click()
    await flushPromises()
    expect(deletion.run).toHaveBeenCalledWith('s1')
    expect(menu.deleteTarget.value).toBeNull()
  })

  test('a trash that cannot be read: the warning says so before anything is confirmed', async () => {
    deletion.contents.mockRejectedValueOnce(new Error('Contenu de la séance introuvable'))
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startDelete(S())
    await flushPromises()
    expect(q('[data-test="delete-error"]')?.textContent).toBe('Contenu de la séance introuvable — rien n’a été supprimé.')
    expect(q('[data-test="delete-warning"]')?.textContent).toContain('Cette séance (…)')
  })

  /** Opens the confirmation, types the name and confirms; the run fails with `failure` once released. */
  async function confirmHeld(failure: string) {
    const held = deferred()
    deletion.run.mockImplementation(() => held.promise.then(() => Promise.reject(new Error(failure))))
    wrapper = mount(SessionActions, { attachTo: document.body })
    menu.startDelete(S())
    await nextTick()
    await type('.vt-confirm__typed input', 'Mariage Inès')
    confirmButton().click()
    await nextTick()
    return held
  }

  test('a failure shows in the dialog, which stays open; a confirm while running is ignored', async () => {
    const held = await confirmHeld('Suppression interrompue, la séance est conservée : x')
    expect(confirmButton().disabled).toBe(true)
    confirmButton().click()
    expect(deletion.run).toHaveBeenCalledTimes(1)
    held.resolve({ status: 200 })
    await flushPromises()
    expect(q('[data-test="delete-error"]')?.textContent).toBe('Suppression interrompue, la séance est conservée : x')
    expect(menu.deleteTarget.value).not.toBeNull()
  })

  test('closed while running: the outcome shows nowhere; opened again: an empty error line', async () => {
    const held = await confirmHeld('trop tard')
    menu.deleteTarget.value = null
    await nextTick()
    menu.startDelete(S())
    await nextTick()
    held.resolve({ status: 200 })
    await flushPromises()
    expect(q('[data-test="delete-error"]')).toBeNull()
    expect(deleteTargetId()).toBe('s1')

    // A success of a run whose dialog was closed does not close a newer one.
    const next = deferred()
    deletion.run.mockImplementation(() => next.promise.then(() => undefined))
    await type('.vt-confirm__typed input', 'Mariage Inès')
    confirmButton().click()
    await nextTick()
    menu.deleteTarget.value = null
    await nextTick()
    menu.startDelete(S({ id: 's2', name: 'Autre' }))
    next.resolve({ status: 200 })
    await flushPromises()
    expect(deleteTargetId()).toBe('s2')
  })
})
