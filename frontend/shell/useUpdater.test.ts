import { expect, test, vi } from 'vitest'
import { createFakeHost } from './host-fake'
import { createUpdaterStore, UPDATE_PROGRESS_EVENT } from './useUpdater'

const UPDATE = { version: '0.3.0', currentVersion: '0.2.1', notes: 'Corrections', date: '2026-12-20T10:00:00Z' }

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

test('plain browser: every operation does nothing and phase stays idle', async () => {
  const host = createFakeHost({ isDesktop: false })
  const u = createUpdaterStore({ host })
  expect(await u.checkForUpdate()).toBe(false)
  await u.checkOnLaunch()
  await u.downloadAndInstall()
  await u.relaunchApp()
  await u.resolveCurrentVersion()
  expect(u.phase.value).toBe('idle')
  expect(u.isDesktop).toBe(false)
  expect(host.calls).toEqual([])
})

test('a manual check passes through checking to available and records the time', async () => {
  const check = deferred<unknown>()
  const host = createFakeHost({ services: { 'updater.check': () => check.promise } })
  const at = new Date('2026-12-22T00:10:00Z')
  const u = createUpdaterStore({ host, now: () => at })
  const answer = u.checkForUpdate()
  await vi.waitFor(() => expect(u.phase.value).toBe('checking'))
  expect(u.currentVersion.value).toBe('0.2.1')
  check.resolve(UPDATE)
  expect(await answer).toBe(true)
  expect([u.phase.value, u.latestVersion.value, u.releaseNotes.value, u.releaseDate.value]).toEqual([
    'available',
    '0.3.0',
    'Corrections',
    '2026-12-20T10:00:00Z',
  ])
  expect(u.lastCheckedAt.value).toEqual(at)
})

test('two quick manual checks make one request', async () => {
  const check = vi.fn(() => null)
  const host = createFakeHost({ services: { 'updater.check': check } })
  const u = createUpdaterStore({ host })
  const [a, b] = await Promise.all([u.checkForUpdate(), u.checkForUpdate()])
  expect([a, b]).toEqual([false, false])
  expect(check).toHaveBeenCalledTimes(1)
  expect(u.phase.value).toBe('up-to-date')
})

test('a failed manual check shows the service text; a silent one changes nothing', async () => {
  const host = createFakeHost({
    services: { 'updater.check': () => { throw 'Vérification des mises à jour impossible (HTTP 500)' } },
  })
  const u = createUpdaterStore({ host })
  expect(await u.checkForUpdate(true)).toBe(false)
  expect([u.phase.value, u.errorMsg.value, u.lastCheckedAt.value]).toEqual(['idle', '', null])
  expect(await u.checkForUpdate()).toBe(false)
  expect([u.phase.value, u.errorMsg.value]).toEqual(['error', 'Vérification des mises à jour impossible (HTTP 500)'])
  // A silent check finding nothing after the error leaves the error shown.
  host.services['updater.check'] = () => null
  expect(await u.checkForUpdate(true)).toBe(false)
  expect(u.phase.value).toBe('error')
  expect(u.lastCheckedAt.value).not.toBeNull()
})

test('checkOnLaunch checks silently once per run and goes straight to available', async () => {
  const check = vi.fn(() => UPDATE)
  const host = createFakeHost({ services: { 'updater.check': check } })
  const u = createUpdaterStore({ host })
  await u.checkOnLaunch()
  await u.checkOnLaunch()
  expect(check).toHaveBeenCalledTimes(1)
  expect(u.phase.value).toBe('available')
})

test('a silent launch check finding nothing sets up-to-date', async () => {
  const host = createFakeHost({ services: { 'updater.check': () => null } })
  const u = createUpdaterStore({ host })
  await u.checkOnLaunch()
  expect(u.phase.value).toBe('up-to-date')
})

test('a failed version request leaves it empty and is asked again at the next check', async () => {
  let fail = true
  const host = createFakeHost({
    services: {
      'app.version': () => {
        if (fail) throw 'indisponible'
        return '0.2.1'
      },
      'updater.check': () => null,
    },
  })
  const u = createUpdaterStore({ host })
  await u.checkForUpdate()
  expect(u.currentVersion.value).toBe('')
  fail = false
  await u.checkForUpdate()
  expect(u.currentVersion.value).toBe('0.2.1')
  await u.checkForUpdate()
  expect(host.calls.filter((c) => c.name === 'app.version')).toHaveLength(2)
})

test('download and install follows the progress events to ready', async () => {
  const install = deferred<unknown>()
  const host = createFakeHost({
    services: {
      'updater.check': () => UPDATE,
      'updater.download_and_install': () => install.promise,
      'process.restart': () => null,
    },
  })
  const u = createUpdaterStore({ host })
  await u.downloadAndInstall() // nothing kept yet
  expect(host.calls.some((c) => c.name === 'updater.download_and_install')).toBe(false)
  await u.checkForUpdate()
  const run = u.downloadAndInstall()
  expect(u.phase.value).toBe('downloading')
  await u.downloadAndInstall() // a second start does nothing
  host.emit(UPDATE_PROGRESS_EVENT, { event: 'Started', data: { contentLength: 3000 } })
  host.emit(UPDATE_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 1000 } })
  host.emit(UPDATE_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 2000 } })
  host.emit(UPDATE_PROGRESS_EVENT, { event: 'Finished' })
  expect([u.contentLength.value, u.downloaded.value]).toEqual([3000, 3000])
  install.resolve(null)
  await run
  expect(u.phase.value).toBe('ready')
  expect(host.calls.filter((c) => c.name === 'updater.download_and_install')).toHaveLength(1)
  // Events after the end are not heard.
  host.emit(UPDATE_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 5 } })
  expect(u.downloaded.value).toBe(3000)
  await u.relaunchApp()
  expect(host.calls.at(-1)?.name).toBe('process.restart')
})

test('a package without announced length counts up with contentLength 0; a refusal shows its text', async () => {
  const host = createFakeHost({
    services: {
      'updater.check': () => UPDATE,
      'updater.download_and_install': () => {
        host.emit(UPDATE_PROGRESS_EVENT, { event: 'Started', data: { contentLength: null } })
        host.emit(UPDATE_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 400 } })
        host.emit(UPDATE_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 100 } })
        throw 'La signature du paquet de mise à jour ne correspond pas'
      },
    },
  })
  const u = createUpdaterStore({ host })
  await u.checkForUpdate()
  await u.downloadAndInstall()
  expect([u.contentLength.value, u.downloaded.value]).toEqual([0, 500])
  expect([u.phase.value, u.errorMsg.value]).toEqual(['error', 'La signature du paquet de mise à jour ne correspond pas'])
})

test('a later check finding nothing forgets the kept update', async () => {
  const host = createFakeHost({ services: { 'updater.check': () => UPDATE } })
  const u = createUpdaterStore({ host })
  await u.checkForUpdate()
  host.services['updater.check'] = () => null
  await u.checkForUpdate()
  expect(u.phase.value).toBe('up-to-date')
  await u.downloadAndInstall()
  expect(u.phase.value).toBe('up-to-date')
})
