import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, test } from 'vitest'
import { createFakeHost } from '../shell/host-fake'
import type { Session, WatermarkConfig } from '../shell/records'
import { createWatermarkRegenStore } from './useWatermarkRegen'
import WatermarkRegenModal from './WatermarkRegenModal.vue'

const session = { id: 's1', name: 'Mariage Léa' } as Session

function make(watermark: WatermarkConfig | null, items: string[], local: string[]) {
  let release!: () => void
  const gate = new Promise<void>((r) => (release = r))
  const host = createFakeHost({
    services: { 'fs.exists': ({ path }) => local.includes(String(path)) },
    commands: {
      download_from_s3: () => { throw new Error('absent') },
      generate_variants: async () => {
        host.emit('image-processed', { uuid: items[0] })
        await gate
      },
      repair_s3_sync: () => 2,
    },
  })
  const store = createWatermarkRegenStore({
    host,
    api: { apiFetch: async () => new Response(JSON.stringify(items.map((id) => ({ id, format: 'jpg', version: 1 })))), tokenOf: () => null },
    watermark: () => watermark,
    cacheDir: async () => '/lib',
    resolveConfigs: async () => [{ id: 'd1' }],
    accountPrefix: async () => 'acc',
  })
  const w = mount(WatermarkRegenModal, { props: { session, store }, attachTo: document.body })
  const body = () => document.querySelector('[data-test="regen-body"]')!.textContent!.replace(/\s+/g, ' ').trim()
  const find = (sel: string) => document.querySelector<HTMLButtonElement>(sel)
  return { w, store, release, body, find }
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('WatermarkRegenModal', () => {
  test('idle text, running line with progress, no close while running, done summary, close resets', async () => {
    const wm = { enabled: true, text: '© S', font: 'inter', color: '#ffffff', opacity: 0.5, sizePercent: 4, position: 'center' }
    const { w, store, release, body, find } = make(wm, ['a', 'b'], ['/lib/a/preview.jpg'])
    expect(body()).toContain('Cette opération régénère les aperçus de Mariage Léa en appliquant votre filigrane actuel')
    find('[data-test="regen-start"]')!.click()
    await flushPromises()
    expect(store.state.value).toBe('running')
    // 1 processed + 1 skipped over 2 items + 2 uploads.
    expect(document.querySelector('[data-test="regen-line"]')!.textContent).toBe('50% · 1 / 2 régénérées · 0 envoyées · 1 ignorées')
    expect(document.querySelector('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('50')
    expect(find('.vt-modal__foot button')!.disabled).toBe(true)
    find('.vt-modal__close')!.click()
    expect(w.emitted('close')).toBeUndefined()

    release()
    await flushPromises()
    expect(body()).toContain('1 aperçu(s) régénéré(s), 2 fichier(s) envoyé(s) au cloud.')
    expect(body()).toContain('1 photo(s) ignorée(s) faute de source disponible')
    find('[data-test="regen-close"]')!.click()
    expect(w.emitted('close')).toHaveLength(1)
    expect(store.state.value).toBe('idle')
  })

  test('without an active watermark the dialog says the previews are made clean', () => {
    const { body } = make(null, [], [])
    expect(body()).toContain("Aucun filigrane n'est activé : les aperçus de Mariage Léa seront régénérés sans filigrane (version publique propre).")
  })
})
