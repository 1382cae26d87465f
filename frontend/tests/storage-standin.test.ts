// @vitest-environment node
// The backup centre and the storage actions reading the real stand-in's media records.
import { beforeAll, describe, expect, inject, test } from 'vitest'
import { shallowRef } from 'vue'
import { createBackupsStore } from '../cloud/useBackups'
import { readDestination, type S3Config } from '../cloud/useDestinations'
import { createStorageActions } from '../cloud/useStorageActions'
import { createApi } from '../shell/api'
import { createFakeHost } from '../shell/host-fake'
import { createSessionsStore } from '../shell/useSessions'

const base = inject('standinBase')

describe.skipIf(!base)('storage actions against the stand-in', () => {
  const email = `claire.${Date.now()}@example.test`
  let token: string | null = null
  let sessionId = ''
  let ids: string[] = []
  const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => token, events: new EventTarget() })
  const config: S3Config = { endpoint: 'http://s3', bucket: 'b', region: 'eu', accessKeyId: 'AK', secretAccessKey: 'SK', destId: 'd1' }

  beforeAll(async () => {
    const seed = async (body: unknown) =>
      (await fetch(`${base}/__test/seed`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json()
    const seeded = await seed({ users: [{ email, password: 'un mot de passe' }], sessions: [{ user: email, name: 'Mariage' }] })
    token = seeded.users[0].token
    sessionId = seeded.sessions[0]
    ids = (await seed({ photos: [
      { session_id: sessionId, format: 'CR3', version: 2, file_size_bytes: 5000, position: 0 },
      { session_id: sessionId, format: 'mp4', media_type: 'video', video_renditions: '[720]', file_size_bytes: 9000, position: 1 },
    ] })).photos
  })

  test('freeing: the session read from the service, analysed, freed, then marked cloud on the service', async () => {
    const sessions = createSessionsStore({ api, token: () => token })
    const h = createFakeHost({
      commands: {
        analyze_backups: () => ({ buckets: [], sessions: [{ sessionId, dests: [{ bucket: 'b', validated: 2, total: 2, missingKeys: [], error: null }] }] }),
        flush_local_storage: () => 14000,
      },
    })
    const store = createStorageActions({
      api, host: h,
      destinations: { resolveConfigs: async () => [config], readyAccountPrefix: async () => 'u', destinationName: (x) => x, destinationCount: shallowRef(1) },
      cacheDir: async () => '/lib', updateSession: sessions.updateSession,
    })
    expect(await store.flushLocal(sessionId, 'originals')).toBe(14000)
    expect(h.calls[0].args.sessions).toEqual([{ id: sessionId, images: [
      { id: ids[0], format: 'CR3', version: 2, mediaType: 'photo', videoRenditions: null, originalBytes: 5000 },
      { id: ids[1], format: 'mp4', version: 1, mediaType: 'video', videoRenditions: '[720]', originalBytes: 9000 },
    ] }])
    expect(h.calls[1].args).toEqual({ destDir: '/lib', level: 'originals', uuids: ids })
    expect(sessions.sessions.value.find((s) => s.id === sessionId)?.local_state).toBe('cloud')
  })

  test('the backup analysis sends every session of the account from /api/photos/all', async () => {
    const h = createFakeHost({ commands: { analyze_backups: () => ({ buckets: [], sessions: [] }) } })
    const store = createBackupsStore({
      api, host: h,
      destinations: {
        destinations: shallowRef([readDestination({ id: 'd1', name: 'Maison', priority: 0 })]),
        fetchCredentials: async () => ({ name: 'Maison', endpoint: 'http://s3', bucket: 'b', region: 'eu', accessKeyId: 'AK', secretAccessKey: 'SK' }),
        readyAccountPrefix: async () => 'u',
        revision: () => 0,
        observe: () => {},
      },
      sessions: { sessions: shallowRef([]), fetchSessions: async () => {} },
      cacheDir: async () => '/lib',
    })
    await store.analyze()
    expect(store.errorMessage.value).toBeNull()
    expect(h.calls[0].args).toMatchObject({ s3Configs: [config], sessions: [{ id: sessionId, images: [{ id: ids[0] }, { id: ids[1] }] }] })
  })
})
