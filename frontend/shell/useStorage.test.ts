import { expect, test, vi } from 'vitest'
import { createFakeHost } from './host-fake'
import { createStorageStore, LOCAL_DESTINATION_KEY } from './useStorage'

const ROOT = '/home/u/Images/VantelLibrary'

test('plain browser: loaded at once, empty cache dir, no picker', async () => {
  const host = createFakeHost({ isDesktop: false })
  const s = createStorageStore({ host })
  await s.load()
  expect(s.loaded.value).toBe(true)
  expect(await s.cacheDir()).toBe('')
  expect(await s.pickLocalDir()).toBeNull()
  await s.setLocalDir('/x')
  expect(s.localDir.value).toBe('/x')
  expect(host.calls).toEqual([])
})

test('desktop without a chosen folder asks get_cache_dir once', async () => {
  const cache = vi.fn(() => ROOT)
  const host = createFakeHost({ commands: { get_cache_dir: cache } })
  const s = createStorageStore({ host })
  const [a, b] = await Promise.all([s.cacheDir(), s.cacheDir()])
  expect([a, b, await s.cacheDir()]).toEqual([ROOT, ROOT, ROOT])
  expect(cache).toHaveBeenCalledTimes(1)
  expect(s.defaultDir.value).toBe(ROOT)
})

test('load reads the default and the chosen folder; the choice wins', async () => {
  const host = createFakeHost({ commands: { get_cache_dir: () => ROOT } })
  host.store.set(LOCAL_DESTINATION_KEY, '/mnt/photos')
  const s = createStorageStore({ host })
  await s.load()
  expect([s.defaultDir.value, s.localDir.value, s.loaded.value]).toEqual([ROOT, '/mnt/photos', true])
  expect(await s.cacheDir()).toBe('/mnt/photos')
})

test('a failed load is logged and still marks loaded', async () => {
  const host = createFakeHost({ commands: { get_cache_dir: () => { throw new Error('no home') } } })
  const log = vi.spyOn(console, 'error').mockImplementation(() => {})
  const s = createStorageStore({ host })
  await s.load()
  expect(s.loaded.value).toBe(true)
  expect(log.mock.calls[0][0]).toBe('useStorage load error:')
  log.mockRestore()
  await expect(s.cacheDir()).rejects.toBe('no home')
})

test('setLocalDir writes or removes the key and saves at once', async () => {
  const host = createFakeHost({ commands: { get_cache_dir: () => ROOT } })
  const s = createStorageStore({ host })
  await s.setLocalDir('/data/lib')
  expect(host.store.get(LOCAL_DESTINATION_KEY)).toBe('/data/lib')
  expect(host.saves).toBe(1)
  await s.setLocalDir(null)
  expect(host.store.has(LOCAL_DESTINATION_KEY)).toBe(false)
  expect(host.saves).toBe(2)
  expect(await s.cacheDir()).toBe(ROOT)
})

test('pickLocalDir opens the folder dialog for one folder', async () => {
  const host = createFakeHost({ services: { 'dialog.open': () => ['/picked'] } })
  const s = createStorageStore({ host })
  expect(await s.pickLocalDir()).toBe('/picked')
  expect(host.calls.at(-1)).toEqual({ kind: 'service', name: 'dialog.open', args: { directory: true, multiple: false } })
  host.services['dialog.open'] = () => null
  expect(await s.pickLocalDir()).toBeNull()
  expect(s.localDir.value).toBeNull()
})
