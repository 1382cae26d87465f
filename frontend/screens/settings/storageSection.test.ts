import { flushPromises } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { effectScope, nextTick } from 'vue'
import type { ManagedUsage } from '../../cloud/useDestinations'
import { formatBytes } from '../../shell/format'
import {
  createStorageSection, endpointShown, publicShown, quotaOf, statusView, summaryOf, usagePercent,
} from './storageSection'
import { destination, fakeAuth, fakeDestinations, managed } from './testStores'

const usage = (bytes: number, objects = 1, quotaBytes: number | null = 1000): ManagedUsage => ({ bytes, objects, quotaBytes })

describe('storage section texts', () => {
  test('summary: none, connected counted in the singular, configured in the plural by window', () => {
    expect(summaryOf({ count: 0, connected: 0, isDesktop: true })).toEqual({
      ok: false, title: 'Aucun stockage cloud configuré', line: "Ajoutez une destination pour mettre vos séances à l'abri.",
    })
    expect(summaryOf({ count: 2, connected: 1, isDesktop: true })).toEqual({
      ok: true, title: '1 emplacement cloud connecté', line: 'Vos séances y seront sauvegardées automatiquement.',
    })
    expect(summaryOf({ count: 2, connected: 2, isDesktop: true }).title).toBe('2 emplacements cloud connectés')
    expect(summaryOf({ count: 2, connected: 0, isDesktop: false })).toEqual({
      ok: false, title: '2 emplacements cloud configurés', line: "Ouvrez l'app desktop pour tester la connexion.",
    })
    expect(summaryOf({ count: 1, connected: 0, isDesktop: true })).toEqual({
      ok: false, title: '1 emplacement cloud configuré', line: "Testez la connexion pour vérifier l'accès.",
    })
  })

  test.each([
    ['95 % of the quota', usage(950), 1000, 95],
    ['above the quota fills to 100', usage(1200), 1000, 100],
    ['0 bytes', usage(0), 1000, 0],
    ['rounded to the nearest', usage(1005), 2000, 50],
    ['no quota', usage(500), null, 0],
    ['no usage read', null, 1000, 0],
  ])('usage percent: %s', (_what, u, quota, want) => {
    expect(usagePercent(u, quota)).toBe(want)
  })

  test("quota: the usage's, else the managed record's, else none", () => {
    expect(quotaOf(usage(1, 1, 2000), managed('m', 5000))).toBe(2000)
    expect(quotaOf(usage(1, 1, null), managed('m', 5000))).toBe(5000)
    expect(quotaOf(null, managed('m', 5000))).toBe(5000)
    expect(quotaOf(null, managed('m', null))).toBeNull()
    expect(quotaOf(null, null)).toBeNull()
  })

  test.each([
    ['https://s3.eu-central-003.backblazeb2.com/path', 's3.eu-central-003.backblazeb2.com/path'],
    ['http://127.0.0.1:4569', '127.0.0.1:4569'],
    ['HTTPS://R2.example.test', 'R2.example.test'],
    ['s3.wasabisys.com', 's3.wasabisys.com'],
    ['ftp://host', 'ftp://host'],
    ['x https://host', 'x https://host'],
  ])('endpoint %s shows as %s', (endpoint, shown) => {
    expect(endpointShown(endpoint)).toBe(shown)
  })

  test("public list: the user's choice when listed, else the first (none, or a stale id)", () => {
    const list = [destination('a'), destination('b')]
    expect(publicShown(list, 'b')).toBe('b')
    expect(publicShown(list, null)).toBe('a')
    expect(publicShown(list, 'gone')).toBe('a')
    expect(publicShown([], 'b')).toBe('')
  })

  test('connection status: testing, connected with the bucket size on own rows, error, untested only on own rows in a browser', () => {
    const entry = (state: 'testing' | 'connected' | 'error', totalSizeBytes = 0) => ({ state, totalObjects: 0, totalSizeBytes, error: null })
    expect(statusView(entry('testing'), true, true, formatBytes)).toEqual({ kind: 'testing', label: 'Test…', tip: null })
    expect(statusView(entry('connected', 2048), true, true, formatBytes))
      .toEqual({ kind: 'connected', label: 'Connecté', tip: 'Contenu actuel du bucket : 2.0 Ko' })
    expect(statusView(entry('connected', 2048), false, true, formatBytes)?.tip).toBeNull()
    expect(statusView(entry('error'), true, false, formatBytes)?.label).toBe('Erreur')
    expect(statusView(undefined, true, false, formatBytes)).toEqual({ kind: 'untested', label: 'Non testé', tip: null })
    expect(statusView(undefined, false, false, formatBytes)).toBeNull()
    expect(statusView(undefined, true, true, formatBytes)).toBeNull()
  })
})

function section(opts: Parameters<typeof fakeDestinations>[0] = {}, user = fakeAuth()) {
  const d = fakeDestinations(opts)
  const first = vi.fn(async (_id: string) => {})
  const scope = effectScope()
  const s = scope.run(() => createStorageSection({ destinations: d, auth: user, startFirstBackup: first }))!
  return { d, s, first, user, scope }
}

describe('storage section state', () => {
  test('usage: read at opening and when the managed id changes, a refused read gives none, a late answer loses', async () => {
    const { d, s } = section({ list: [managed('m1')] })
    d.fetchUsage.mockResolvedValueOnce(usage(10))
    d.destinations.value = [...d.destinations.value]
    await flushPromises()
    expect(d.fetchUsage).not.toHaveBeenCalled()
    s.open()
    await flushPromises()
    expect(s.usage.value).toEqual(usage(10))

    let answerOld!: (u: ManagedUsage) => void
    d.fetchUsage.mockImplementationOnce(() => new Promise((ok) => (answerOld = ok)))
    d.fetchUsage.mockRejectedValueOnce(new Error('Usage indisponible'))
    void s.loadUsage()
    d.destinations.value = [managed('m2')]
    await flushPromises()
    expect(d.fetchUsage).toHaveBeenCalledTimes(3)
    expect(s.usage.value).toBeNull()
    answerOld(usage(99))
    await flushPromises()
    expect(s.usage.value).toBeNull()
    expect(s.quota.value).toBe(5 * 1024 ** 3)
  })

  test('destroyed: the usage becomes none and no read follows; a failure keeps the dialog with its text', async () => {
    const { d, s } = section({ list: [managed(), destination('own')] })
    d.fetchUsage.mockResolvedValue(usage(10))
    s.open()
    await flushPromises()
    s.openDestroy()
    d.destroyVantelBucket.mockRejectedValueOnce(new Error(''))
    await s.confirmDestroy()
    expect([s.destroyOpen.value, s.destroyError.value, s.usage.value]).toEqual([true, 'Erreur', usage(10)])
    await s.confirmDestroy()
    await flushPromises()
    expect([s.destroyOpen.value, s.usage.value, d.fetchUsage.mock.calls.length]).toEqual([false, null, 1])
  })

  test('disconnect: busy once and kept open while it runs, a failure stays with its text, success closes; the last destination', async () => {
    const { d, s } = section({ list: [managed(), destination('own')] })
    expect(s.isLast.value).toBe(false)
    s.askDisconnect(d.destinations.value[1])
    let refuse!: (e: Error) => void
    d.removeDestination.mockImplementationOnce(() => new Promise((_ok, ko) => (refuse = ko)))
    const first = s.confirmDisconnect()
    await s.confirmDisconnect()
    expect(d.removeDestination).toHaveBeenCalledTimes(1)
    s.closeDisconnect()
    expect(s.disconnecting.value?.id).toBe('own')
    refuse(new Error('Destination introuvable'))
    await first
    expect([s.disconnecting.value?.id, s.disconnectError.value, s.disconnectBusy.value]).toEqual(['own', 'Destination introuvable', false])
    await s.confirmDisconnect()
    expect(s.disconnecting.value).toBeNull()
    expect(s.isLast.value).toBe(true)
  })

  test('public choice: empty, unchanged or during a save does nothing; a failure shows its text', async () => {
    const user = fakeAuth({ id: 'u1', public_s3_destination_id: 'b' })
    const { s } = section({ list: [destination('a'), destination('b')] }, user)
    expect(s.publicId.value).toBe('b')
    await s.choosePublic('')
    await s.choosePublic('b')
    expect(user.updateProfile).not.toHaveBeenCalled()
    let answer!: () => void
    user.updateProfile.mockImplementationOnce(() => new Promise<void>((ok) => (answer = ok)))
    const saving = s.choosePublic('a')
    expect(s.publicSaving.value).toBe(true)
    await s.choosePublic('a')
    answer()
    await saving
    expect(user.updateProfile.mock.calls).toEqual([[{ publicS3DestinationId: 'a' }]])
    user.updateProfile.mockRejectedValueOnce(new Error('Destination invalide'))
    await s.choosePublic('a')
    expect([s.publicError.value, s.publicSaving.value]).toEqual(['Destination invalide', false])
  })

  test('a new destination from either dialog starts its first backup (and its test in the desktop window); an edit only when it points elsewhere', async () => {
    const { d, s, first } = section({ list: [destination('a'), destination('b')], desktop: true })
    s.openForm(d.destinations.value[0])
    s.formSaved('a', false)
    s.openForm(d.destinations.value[1])
    s.formSaved('b', true)
    s.openForm(managed(), true)
    s.closeForm()
    s.openAddChoice()
    s.chooseExternal()
    expect([s.addChoiceOpen.value, s.form.value]).toEqual([false, { destination: null, readonly: false }])
    s.formSaved('new')
    s.openAddChoice()
    s.managedCreated(managed('new-m'))
    await nextTick()
    expect(first.mock.calls).toEqual([['b'], ['new'], ['new-m']])
    expect(d.testDestination.mock.calls).toEqual([['b'], ['new'], ['new-m']])
    expect([s.addChoiceOpen.value, s.form.value]).toEqual([false, null])
  })
})
