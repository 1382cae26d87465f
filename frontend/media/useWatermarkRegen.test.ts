import { describe, expect, test } from 'vitest'
import type { Api } from '../shell/api'
import { createFakeHost, type FakeHost } from '../shell/host-fake'
import type { WatermarkConfig } from '../shell/records'
import { createWatermarkRegenStore, downloadVariants, keyBase, type S3Config } from './useWatermarkRegen'

const WM: WatermarkConfig = { enabled: true, text: '© Studio', font: 'lora', color: '#ff0000', opacity: 0.4, sizePercent: 3, position: 'top-left' }

function apiAnswering(status: number, body: unknown): Api & { paths: string[] } {
  const paths: string[] = []
  return {
    paths,
    apiFetch: async (path: string) => {
      paths.push(path)
      return new Response(JSON.stringify(body), { status })
    },
    tokenOf: () => 'tok',
  }
}

interface Setup {
  photos?: unknown
  status?: number
  local?: string[]
  remote?: Record<string, string[]>
  configs?: S3Config[]
  prefix?: string | null
  watermark?: WatermarkConfig | null
  desktop?: boolean
  hooks?: Partial<Record<'generate_variants' | 'repair_s3_sync', (h: FakeHost, args: Record<string, unknown>) => unknown>>
}

function setup(o: Setup = {}) {
  const local = new Set(o.local ?? [])
  const h: FakeHost = createFakeHost({
    isDesktop: o.desktop ?? true,
    services: { 'fs.exists': ({ path }) => local.has(String(path)) },
    commands: {
      download_from_s3: ({ uuid, variant, s3Config }) => {
        const held = o.remote?.[(s3Config as { id: string }).id] ?? []
        if (!held.includes(`${uuid}/${variant}`)) throw new Error('Service error (HTTP 404): not found')
        return null
      },
      generate_variants: (args) => o.hooks?.generate_variants?.(h, args) ?? { processed: [], failed: [] },
      repair_s3_sync: (args) => o.hooks?.repair_s3_sync?.(h, args) ?? (args.missingFiles as string[]).length,
    },
  })
  const api = apiAnswering(o.status ?? 200, o.photos ?? [])
  const store = createWatermarkRegenStore({
    host: h,
    api,
    watermark: () => (o.watermark === undefined ? WM : o.watermark),
    cacheDir: async () => '/lib',
    resolveConfigs: async () => o.configs ?? [{ id: 'd1' }],
    accountPrefix: async () => ('prefix' in o ? o.prefix! : 'acc'),
  })
  const names = () => h.calls.filter((c) => c.kind === 'invoke').map((c) => c.name)
  return { h, api, store, names }
}

describe('useWatermarkRegen', () => {
  test('key base and the download order by format', () => {
    expect(keyBase('acc', 'a', 3)).toBe('acc/a/v3')
    expect(keyBase('', 'a', 1)).toBe('a/v1')
    expect(downloadVariants('JPEG')).toEqual(['preview.jpg', 'original.jpeg'])
    expect(downloadVariants('png')).toEqual(['preview.jpg', 'original_jpg.jpg', 'original.png'])
  })

  test('sources are sought locally, then in the first destination only; progress follows the events', async () => {
    const photos = [
      { id: 'a', format: 'JPG', version: 2 }, // only its original on the device
      { id: 'b', format: 'png' }, // a JPEG copy in the first destination
      { id: 'c', format: 'png', version: 0 }, // only in the second destination: skipped
    ]
    let during: number[] = []
    const { h, api, store, names } = setup({
      photos,
      local: ['/lib/a/original.jpg'],
      configs: [{ id: 'd1' }, { id: 'd2' }],
      remote: { d1: ['b/original_jpg.jpg'], d2: ['c/preview.jpg'] },
      hooks: {
        generate_variants: (fh) => {
          fh.emit('image-processed', { uuid: 'a' })
          fh.emit('image-processed', { uuid: 'a' })
          fh.emit('image-processed', { uuid: 'zz' })
          during = [store.processed.value, store.skipped.value, store.progress.value]
          return { processed: ['a', 'b'], failed: [] }
        },
        repair_s3_sync: (fh, args) => {
          fh.emit('s3-repair-progress', { key: 'x', success: true })
          fh.emit('s3-repair-progress', { key: 'y', success: false, error: 'boom' })
          return (args.s3Config as { id: string }).id === 'd1' ? 4 : 3
        },
      },
    })
    await store.regenerate('s1')
    expect(api.paths).toEqual(['/api/photos/session/s1'])
    expect(store.state.value).toBe('done')
    expect(store.errorMessage.value).toBeNull()
    expect(store.activeSessionId.value).toBe('s1')
    // total 3 + upload total 2 keys × 2 items × 2 destinations = 11; during the variants: 1 processed + 1 skipped.
    expect(during).toEqual([1, 1, 18])
    expect([store.total.value, store.processed.value, store.skipped.value, store.uploaded.value]).toEqual([3, 2, 1, 7])
    expect(store.progress.value).toBe(91)

    const downloads = h.calls.filter((c) => c.name === 'download_from_s3').map((c) => [c.args.uuid, c.args.variant, (c.args.s3Config as { id: string }).id])
    expect(downloads).toEqual([
      ['b', 'preview.jpg', 'd1'], ['b', 'original_jpg.jpg', 'd1'],
      ['c', 'preview.jpg', 'd1'], ['c', 'original_jpg.jpg', 'd1'], ['c', 'original.png', 'd1'],
    ])
    expect(h.calls.find((c) => c.name === 'download_from_s3')!.args).toEqual({
      uuid: 'b', variant: 'preview.jpg', destDir: '/lib', s3Config: { id: 'd1' }, accountPrefix: 'acc', version: 1,
    })
    expect(h.calls.find((c) => c.name === 'generate_variants')!.args).toEqual({ uuids: ['a', 'b'], destDir: '/lib', watermark: WM })
    const keys = ['acc/a/v2/web.jpg', 'acc/a/v2/preview.jpg', 'acc/b/v1/web.jpg', 'acc/b/v1/preview.jpg']
    expect(h.calls.filter((c) => c.name === 'repair_s3_sync').map((c) => c.args)).toEqual([
      { missingFiles: keys, destDir: '/lib', s3Config: { id: 'd1' }, accountPrefix: 'acc' },
      { missingFiles: keys, destDir: '/lib', s3Config: { id: 'd2' }, accountPrefix: 'acc' },
    ])
    expect(names().at(-1)).toBe('repair_s3_sync')
    // Listeners are gone once it ends.
    h.emit('s3-repair-progress', { success: true })
    expect(store.uploaded.value).toBe(7)
  })

  test('10 items, 3 without source, one destination: 30 % while seeking, 13 % once the upload total is set', async () => {
    const photos = Array.from({ length: 10 }, (_, i) => ({ id: `p${i}`, format: 'jpg', version: 1 }))
    const local = photos.slice(3).map((p) => `/lib/${p.id}/preview.jpg`)
    const seen: number[] = []
    const { store, h } = setup({ photos, local, hooks: { generate_variants: () => void seen.push(store.progress.value) } })
    const orig = h.services['fs.exists']
    h.services['fs.exists'] = (args) => {
      if (String(args.path) === '/lib/p3/original.jpg') seen.push(store.progress.value)
      return orig(args)
    }
    await store.regenerate('s')
    expect(seen).toEqual([30, 13])
    expect(h.calls.find((c) => c.name === 'repair_s3_sync')!.args.missingFiles).toContain('acc/p3/v1/web.jpg')
    expect(store.uploaded.value).toBe(14)
  })

  test('no source and no destination: every item skipped, done, no command', async () => {
    const { store, names } = setup({ photos: [{ id: 'a', format: 'jpg' }, { id: 'b', format: 'heic' }], configs: [] })
    await store.regenerate('s')
    expect([store.state.value, store.skipped.value, store.total.value, store.progress.value]).toEqual(['done', 2, 2, 100])
    expect(names()).toEqual([])
  })

  test('the saved settings are passed as they are: null when none, disabled ones unchanged', async () => {
    const off = { ...WM, enabled: false }
    for (const wm of [null, off]) {
      const { store, h } = setup({ photos: [{ id: 'a', format: 'jpg' }], local: ['/lib/a/preview.jpg'], watermark: wm })
      expect(store.isConfigured.value).toBe(false)
      await store.regenerate('s')
      expect(h.calls.find((c) => c.name === 'generate_variants')!.args.watermark).toEqual(wm)
    }
    expect(setup({ watermark: { ...WM, text: '   ' } }).store.isConfigured.value).toBe(false)
    expect(setup().store.isConfigured.value).toBe(true)
  })

  test('failures end in error with their text; a failed session read has its own', async () => {
    const bad = setup({ status: 404, photos: { error: 'x' } })
    await bad.store.regenerate('s')
    expect([bad.store.state.value, bad.store.errorMessage.value]).toEqual(['error', 'Contenu de la séance introuvable'])

    const failing = setup({
      photos: [{ id: 'a', format: 'jpg' }], local: ['/lib/a/preview.jpg'],
      hooks: { generate_variants: () => { throw 'invalid args `destDir` for command `generate_variants`: vide' } },
    })
    await failing.store.regenerate('s')
    expect(failing.store.errorMessage.value).toBe('invalid args `destDir` for command `generate_variants`: vide')
    expect(failing.names()).not.toContain('repair_s3_sync')

    const blank = setup({ photos: [{ id: 'a', format: 'jpg' }], local: ['/lib/a/preview.jpg'], hooks: { repair_s3_sync: () => { throw '' } } })
    await blank.store.regenerate('s')
    expect([blank.store.state.value, blank.store.errorMessage.value]).toEqual(['error', 'Erreur lors de la régénération'])

    blank.store.reset()
    expect([blank.store.state.value, blank.store.errorMessage.value, blank.store.activeSessionId.value, blank.store.total.value]).toEqual(['idle', null, null, 0])
  })

  test.each([null, ''])('no account known (prefix %j): an error, nothing sought in the cloud or sent, never the whole bucket', async (prefix) => {
    const run = setup({ photos: [{ id: 'a', format: 'jpg' }], remote: { d1: ['a/preview.jpg'] }, prefix })
    await run.store.regenerate('s')
    expect([run.store.state.value, run.store.errorMessage.value]).toEqual(['error', 'Compte non chargé'])
    expect(run.names()).toEqual([])
  })

  test('nothing outside the desktop window, and one regeneration at a time', async () => {
    const web = setup({ desktop: false, photos: [{ id: 'a' }] })
    await web.store.regenerate('s')
    expect([web.store.state.value, web.api.paths]).toEqual(['idle', []])

    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const one = setup({ photos: [{ id: 'a', format: 'jpg' }], local: ['/lib/a/preview.jpg'], hooks: { generate_variants: () => gate } })
    const first = one.store.regenerate('s1')
    await new Promise((r) => setTimeout(r, 0))
    expect(one.store.busy.value).toBe(true)
    await one.store.regenerate('s2')
    expect(one.api.paths).toEqual(['/api/photos/session/s1'])
    release()
    await first
    expect(one.store.state.value).toBe('done')
  })

  test('a reset (sign-out) during a run leaves the store idle; the abandoned run writes nothing more', async () => {
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const { store, h, names } = setup({ photos: [{ id: 'a', format: 'jpg' }], local: ['/lib/a/preview.jpg'], hooks: { generate_variants: () => gate } })
    const run = store.regenerate('s1')
    await new Promise((r) => setTimeout(r, 0))
    store.reset()
    h.emit('image-processed', { uuid: 'a' })
    release()
    await run
    expect([store.state.value, store.processed.value, store.total.value, store.activeSessionId.value]).toEqual(['idle', 0, 0, null])
    expect(names()).not.toContain('repair_s3_sync')
  })
})
