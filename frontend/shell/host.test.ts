import { expect, test } from 'vitest'
import { createBrowserHost, createDesktopHost, DESKTOP_ONLY, isDesktop, readConfigBase, type HostBridge } from './host'

test('a plain page has no bridge', () => {
  expect(isDesktop).toBe(false)
})

test.each([
  ['{"apiBase":"https://127.0.0.1:8443/"}', 200, 'https://127.0.0.1:8443'],
  ['{"apiBase":""}', 200, null],
  ['{}', 200, null],
  ['not json', 200, null],
  ['{"apiBase":"https://x"}', 404, null],
])('config.json %s (%s) → %s', async (body, status, out) => {
  const f = (async () => new Response(body, { status })) as unknown as typeof fetch
  expect(await readConfigBase(f)).toBe(out)
})

test('the browser host refuses desktop calls', async () => {
  const h = createBrowserHost('https://svc/')
  expect(h.isDesktop).toBe(false)
  expect(h.apiBase).toBe('https://svc')
  await expect(h.invoke('get_cache_dir')).rejects.toBe(DESKTOP_ONLY)
  await expect(h.service('secret.get', { key: 'k' })).rejects.toBe(DESKTOP_ONLY)
})

test('the desktop host passes calls to the bridge', async () => {
  const seen: unknown[] = []
  const bridge: HostBridge = {
    invoke: async (name, args) => (seen.push([name, args]), '/home/u/Pictures/VantelLibrary'),
    service: async (name, args) => (seen.push([name, args]), null),
    listen: (event) => (seen.push(['listen', event]), () => {}),
    localFileUrl: (p) => `vantel2-file://localhost${p}`,
    apiBase: 'https://127.0.0.1:9/',
    platform: 'linux',
    version: '0.2.1',
  }
  const h = createDesktopHost(bridge, bridge.apiBase!)
  expect(h.apiBase).toBe('https://127.0.0.1:9')
  expect(await h.invoke('get_cache_dir')).toBe('/home/u/Pictures/VantelLibrary')
  await h.service('store.save')
  h.listen('host:drag-drop', () => {})
  expect(seen).toEqual([['get_cache_dir', {}], ['store.save', {}], ['listen', 'host:drag-drop']])
  expect(h.localFileUrl('/a/b.jpg')).toBe('vantel2-file://localhost/a/b.jpg')
})
