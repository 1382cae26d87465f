import { describe, expect, it, vi } from 'vitest'
import { shallowRef } from 'vue'
import { deletionTargets, DESTINATIONS_UNAVAILABLE } from './deletionTargets'
import { NO_ACCOUNT, type S3Config } from './useDestinations'

const config: S3Config = { endpoint: 'http://s3', bucket: 'b', region: '', accessKeyId: 'k', secretAccessKey: 's', destId: 'd1' }

function deps(o: { loaded?: boolean; loadsOnResolve?: boolean; prefix?: string | null; configs?: S3Config[]; refuse?: string }) {
  const loaded = shallowRef(o.loaded ?? true)
  return {
    loaded,
    resolveConfigs: vi.fn(async () => {
      if (o.loadsOnResolve) loaded.value = true
      if (o.refuse) throw new Error(o.refuse)
      return o.configs ?? [config]
    }),
    readyAccountPrefix: vi.fn(async () => (o.prefix === undefined ? 'user-1' : o.prefix)),
  }
}

describe('deletionTargets', () => {
  it('answers every destination and the prefix once the list is loaded', async () => {
    await expect(deletionTargets(deps({}))).resolves.toEqual({ s3Configs: [config], accountPrefix: 'user-1' })
  })
  it('an account without destinations is an empty list, when the list really loaded', async () => {
    await expect(deletionTargets(deps({ configs: [] }))).resolves.toEqual({ s3Configs: [], accountPrefix: 'user-1' })
  })
  it('a list that loads while the keys are resolved counts', async () => {
    await expect(deletionTargets(deps({ loaded: false, loadsOnResolve: true, configs: [] }))).resolves.toMatchObject({ s3Configs: [] })
  })
  it.each([
    ['list never loaded', { loaded: false, configs: [] }, DESTINATIONS_UNAVAILABLE],
    ['no user', { prefix: null }, NO_ACCOUNT],
    ['empty prefix', { prefix: '' }, NO_ACCOUNT],
    ['refused keys', { refuse: 'Identifiants introuvables' }, 'Identifiants introuvables'],
  ])('%s: fails with its text', async (_name, o, text) => {
    await expect(deletionTargets(deps(o))).rejects.toThrow(text)
  })
})
