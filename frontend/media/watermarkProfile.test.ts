// @vitest-environment node
// The watermark settings go to the profile and come back unchanged, against the real stand-in.
import { beforeAll, describe, expect, inject, test } from 'vitest'
import { createApi } from '../shell/api'
import { createFakeHost } from '../shell/host-fake'
import { createTokenSlot } from '../shell/token'
import { createAuthStore } from '../shell/useAuth'
import { DEFAULT_WATERMARK, formChanged, formFrom, formRecord } from './watermark'

const base = inject('standinBase')

describe.skipIf(!base)('watermark settings in the profile', () => {
  const email = `wm.${Date.now()}@example.test`
  const password = 'mot de passe'

  beforeAll(async () => {
    await fetch(`${base}/__test/seed`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ users: [{ email, password, name: 'Inès Fabre' }] }),
    })
  })

  test('saved whole, read back exactly; a refused record keeps the old one and gives the service text', async () => {
    const slot = createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} })
    const events = new EventTarget()
    const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => slot.current(), events })
    const auth = createAuthStore({ api, host: createFakeHost({ isDesktop: false, apiBase: base! }), slot, events })
    await auth.loginWithPassword(email, password)
    expect(auth.user.value?.watermark_config).toBeNull()

    const form = { ...formFrom(null), enabled: true, text: 'Studio Inès', font: 'sacramento', opacity: 0.05, sizePercent: 7.5, position: 'top-center' }
    await auth.updateProfile({ watermarkConfig: formRecord(form) })
    expect(auth.user.value?.watermark_config).toEqual(form)
    expect(Object.keys(auth.user.value!.watermark_config!)).toEqual(Object.keys(DEFAULT_WATERMARK))
    expect(formChanged(auth.user.value?.watermark_config, formFrom(auth.user.value?.watermark_config))).toBe(false)

    await expect(auth.updateProfile({ watermarkConfig: { ...form, color: 'red' } })).rejects.toThrow('Filigrane invalide')
    expect(auth.user.value?.watermark_config).toEqual(form)
  })
})
