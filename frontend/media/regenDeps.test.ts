import { describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'

// The destinations store as it is once it offers configurations and the prefix.
const resolveConfigs = vi.fn(async () => [{ id: 'd1' }])
let store: Record<string, unknown> = { resolveConfigs, readyAccountPrefix: ref('acc') }
vi.mock('../cloud/useDestinations', () => ({ useDestinations: () => store, NO_ACCOUNT: 'Compte non chargé' }))

const { defaultRegenDeps, DESTINATIONS_UNAVAILABLE } = await import('./useWatermarkRegen')

describe('default regeneration deps', () => {
  test('take resolveConfigs and the ready account prefix from the destinations store, lazily; fail clearly when missing', async () => {
    const deps = defaultRegenDeps()
    expect(resolveConfigs).not.toHaveBeenCalled()
    expect(await deps.resolveConfigs()).toEqual([{ id: 'd1' }])
    expect(await deps.accountPrefix()).toBe('acc')
    store = { ...store, readyAccountPrefix: async () => 'fn-prefix' }
    expect(await deps.accountPrefix()).toBe('fn-prefix')
    // No account known yet: no prefix at all, never an empty one.
    store = { ...store, readyAccountPrefix: async () => null }
    expect(await deps.accountPrefix()).toBeNull()
    store = {}
    await expect(deps.resolveConfigs()).rejects.toThrow(DESTINATIONS_UNAVAILABLE)
    await expect(deps.accountPrefix()).rejects.toThrow(DESTINATIONS_UNAVAILABLE)
  })
})
