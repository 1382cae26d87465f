// The move dialog over the media store and a scripted service: the wording,
// the targets, the double-click, one move at a time and a failure.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { deferred, signInScripted, type Answer, type Route } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import type { Session } from '../../shell/records'

const routes: Record<string, Route> = {}
const service = signInScripted(routes, createFakeHost({ isDesktop: false }))

const { default: MoveMediaModal } = await import('./MoveMediaModal.vue')
const { usePhotos } = await import('./usePhotos')
const { useSessions } = await import('../../shell/useSessions')

const S = (id: string, name: string, photo_count = 0, video_count = 0): Session => ({
  id, name, type: 'autre', shoot_date: null, created_at: '2025-01-01', location: null, client_id: null, photo_count, video_count,
  total_size_bytes: 0, delete_protected: false, local_state: 'cloud',
})
const item = (id: string, media_type = 'photo') => ({ id, session_id: 's1', original_filename: `${id}.jpg`, format: 'jpg', media_type })
const ok = (body: unknown): Answer => ({ status: 200, body })

const photos = usePhotos()
const sessions = useSessions()
let wrapper: VueWrapper | null = null
let events: unknown[][] = []
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)]
const text = (sel: string) => q(sel)?.textContent?.replace(/\s+/g, ' ').trim()
const moves = () => service.seen.filter((r) => r.path === '/api/photos/move')

async function open(ids: string[], list: Session[] = [S('s2', 'Portraits', 15, 3), S('s1', 'Mariage'), S('s3', 'Séance test', 1)]) {
  routes['/api/photos/session/s1'] = () => ok([item('a'), item('b'), item('v', 'video')])
  routes['/api/photos/session/s1/urls'] = () => ok({ urls: {} })
  await photos.load('s1')
  sessions.sessions.value = list
  events = []
  wrapper = mount(MoveMediaModal, {
    props: { ids, onMoved: (...a: unknown[]) => events.push(['moved', ...a]), onClose: () => events.push(['close']) },
    attachTo: document.body,
  })
  await flushPromises()
}

beforeEach(() => {
  routes['/api/sessions'] = () => ok([S('s1', 'Mariage'), S('s2', 'Portraits', 15, 3)])
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  photos.forgetAccount()
  sessions.reset()
  service.seen.length = 0
  for (const k of Object.keys(routes)) delete routes[k]
  document.body.innerHTML = ''
})

describe('wording and targets', () => {
  test('one video; three mixed items', async () => {
    await open(['v'])
    expect(text('[data-test="move-lead"]')).toBe(
      "1 vidéo quittera cette séance. Aucun fichier n'est déplacé ni renvoyé, et les livraisons qui le contiennent ne changent pas.")
    expect(text('[data-test="move-go"]')).toBe('Déplacer 1 vidéo')
    wrapper!.unmount()
    await open(['a', 'b', 'v'])
    expect(q('[data-test="move-lead"] strong')!.textContent).toBe('3 éléments')
    expect(text('[data-test="move-lead"]')).toContain('quitteront cette séance.')
    expect(text('[data-test="move-lead"]')).toContain('qui les contiennent ne changent pas.')
  })

  test('every session but the open one, in the service’s order, with its counts', async () => {
    await open(['a'])
    expect(all('[data-test="move-target"]').map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['Portraits', '12 photos · 3 vidéos'], ['Séance test', '1 photo'],
    ])
    expect(q<HTMLButtonElement>('[data-test="move-go"]')!.disabled).toBe(true)
  })

  test('with only one session: the message and a disabled button', async () => {
    await open(['a'], [S('s1', 'Mariage')])
    expect(text('[data-test="move-none"]')).toBe("Il n'y a pas d'autre séance. Créez-en une d'abord.")
    expect(q('[data-test="move-target"]')).toBeNull()
    expect(q<HTMLButtonElement>('[data-test="move-go"]')!.disabled).toBe(true)
  })
})

describe('moving', () => {
  test('a double-click chooses and moves at once; the count and the name are reported', async () => {
    routes['POST /api/photos/move'] = () => ok({ moved: 2 })
    await open(['a', 'b'])
    all('[data-test="move-target"]')[1].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    await flushPromises()
    expect(moves().map((r) => r.body)).toEqual([{ photoIds: ['a', 'b'], sessionId: 's3' }])
    expect(events).toEqual([['moved', 2, 'Séance test']])
  })

  test('a second click while a move runs does nothing', async () => {
    const answer = deferred()
    routes['POST /api/photos/move'] = () => answer.promise
    await open(['a'])
    all('[data-test="move-target"]')[0].click()
    await nextTick()
    expect(all('[data-test="move-target"]')[0].getAttribute('aria-selected')).toBe('true')
    q<HTMLButtonElement>('[data-test="move-go"]')!.click()
    await nextTick()
    expect(text('[data-test="move-go"]')).toBe('Déplacement…')
    q<HTMLButtonElement>('[data-test="move-go"]')!.click()
    all('[data-test="move-target"]')[1].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))
    answer.resolve(ok({ moved: 1 }))
    await flushPromises()
    expect(moves()).toHaveLength(1)
    expect(events).toEqual([['moved', 1, 'Portraits']])
  })

  test('a failure keeps the dialog and the choice, and shows its text', async () => {
    routes['POST /api/photos/move'] = () => ({ status: 404, body: { error: 'Séance introuvable' } })
    await open(['a'])
    all('[data-test="move-target"]')[0].click()
    await nextTick()
    q<HTMLButtonElement>('[data-test="move-go"]')!.click()
    await flushPromises()
    expect(text('[data-test="move-error"]')).toBe('Séance introuvable')
    expect(events).toEqual([])
    expect(all('[data-test="move-target"]')[0].getAttribute('aria-selected')).toBe('true')
    expect(q<HTMLButtonElement>('[data-test="move-go"]')!.disabled).toBe(false)
    expect(photos.photos.value.map((p) => p.id)).toEqual(['a', 'b', 'v'])
    q<HTMLButtonElement>('[data-test="move-cancel"]')!.click()
    expect(events).toEqual([['close']])
  })
})
