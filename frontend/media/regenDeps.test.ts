import { describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'

// The destinations store as it is once it offers configurations and the prefix.
const resolveConfigs = vi.fn(async () => [{ id: 'd1' }])
let store: Record<string, unknown> = { resolveConfigs, accountPrefix: ref('acc') }
vi.mock('../cloud/useDestinations', () => ({ useDestinations: () => store }))

const { defaultRegenDeps, DESTINATIONS_UNAVAILABLE } = await import('./useWatermarkRegen')

describe('default regeneration deps', () => {
  test('take resolveConfigs and accountPrefix from the destinations store, lazily; fail clearly when missing', async () => {
    const deps = defaultRegenDeps()
    expect(resolveConfigs).not.toHaveBeenCalled()
    expect(await deps.resolveConfigs()).toEqual([{ id: 'd1' }])
    expect(await deps.accountPrefix()).toBe('acc')
    store = { ...store, accountPrefix: async () => 'fn-prefix' }
    expect(await deps.accountPrefix()).toBe('fn-prefix')
    store = {}
    await expect(deps.resolveConfigs()).rejects.toThrow(DESTINATIONS_UNAVAILABLE)
    await expect(deps.accountPrefix()).rejects.toThrow(DESTINATIONS_UNAVAILABLE)
  })
})
