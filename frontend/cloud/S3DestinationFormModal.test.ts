// The destination form in the desktop window, over a fake destinations store.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import type { BucketStatus } from './useDestinations'

const store = vi.hoisted(() => ({
  isDesktop: true,
  fetchCredentials: vi.fn(async () => ({ name: 'n', endpoint: 'e', bucket: 'b', region: null, accessKeyId: 'ak', secretAccessKey: 'SK' })),
  testConfig: vi.fn<() => Promise<BucketStatus>>(),
  updateDestination: vi.fn(async () => true),
  createDestination: vi.fn(async () => 'new-id'),
}))
vi.mock('./useDestinations', async (orig) => ({ ...(await orig<typeof import('./useDestinations')>()), useDestinations: () => store }))

const { default: Form } = await import('./S3DestinationFormModal.vue')
const { readDestination } = await import('./useDestinations')

const DEST = readDestination({ id: 'a', name: 'Dest a', endpoint: 'http://s3/a', bucket: 'b-a', region: 'eu', access_key_id: 'AKa', priority: 0, managed: false })
const el = (k: string) => document.querySelector(`[data-test="${k}"]`) as HTMLInputElement
const result = () => document.querySelector('[data-test="dest-test-result"]')?.textContent?.trim()

afterEach(() => {
  document.body.innerHTML = ''
  vi.clearAllMocks()
})

describe('the destination form', () => {
  // Any field changed after a test: its result (green or red) goes, and a
  // test still running then answers for nothing shown.
  test.each(['dest-name', 'dest-endpoint', 'dest-bucket', 'dest-region', 'dest-access', 'dest-secret'])(
    'the test result goes when %s changes', async (field) => {
      const answers: ((r: BucketStatus) => void)[] = []
      store.testConfig.mockImplementation(() => new Promise((ok) => answers.push(ok)))
      const w = mount(Form, { props: { destination: DEST }, attachTo: document.body })
      const change = async () => {
        el(field).value += 'x'
        el(field).dispatchEvent(new Event('input'))
        await nextTick()
        await nextTick()
      }
      await vi.waitFor(() => expect(el('dest-secret').value).toBe('SK'))
      await nextTick()
      el('dest-test').click()
      answers[0]({ connected: true, totalObjects: 0, totalSizeBytes: 0, error: null })
      await vi.waitFor(() => expect(result()).toBe('Connecté — 0 fichier(s), 0 o'))
      await change()
      expect(result()).toBeUndefined()
      el('dest-test').click()
      answers[1]({ connected: false, totalObjects: 0, totalSizeBytes: 0, error: 'NoSuchBucket' })
      await vi.waitFor(() => expect(result()).toBe('NoSuchBucket'))
      await change()
      expect(result()).toBeUndefined()
      el('dest-test').click()
      await nextTick()
      await change()
      answers[2]({ connected: true, totalObjects: 5, totalSizeBytes: 10, error: null })
      await new Promise((ok) => setTimeout(ok, 0))
      await nextTick()
      expect(result()).toBeUndefined()
      expect(document.querySelector('.test')?.textContent).not.toContain('Connexion en cours')
      w.unmount()
    })

  test.each([
    ['an edit that points elsewhere', DEST, true, [['a', true]]],
    ['an edit that does not', DEST, false, [['a', false]]],
    ['a new destination', null, true, [['new-id', false]]],
  ])('saved tells %s', async (_what, destination, reconnect, emitted) => {
    store.updateDestination.mockResolvedValue(reconnect)
    const w = mount(Form, { props: { destination }, attachTo: document.body })
    if (!destination) {
      for (const [k, v] of [['dest-name', 'N'], ['dest-endpoint', 'http://e'], ['dest-bucket', 'b'], ['dest-access', 'ak'], ['dest-secret', 'sk']]) {
        el(k).value = v
        el(k).dispatchEvent(new Event('input'))
      }
      await nextTick()
    }
    await vi.waitFor(() => expect(el('dest-secret').value).not.toBe(''))
    ;(document.querySelector('[data-test="dest-save"]') as HTMLButtonElement).click()
    await vi.waitFor(() => expect(w.emitted('saved')).toEqual(emitted))
    w.unmount()
  })
})
