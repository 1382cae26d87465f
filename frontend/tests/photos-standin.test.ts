// @vitest-environment node
// The media store's round trips against the real stand-in: lists, signed
// addresses, trash and restore, title, move, emptying a trash.
import { beforeAll, describe, expect, inject, test, vi } from 'vitest'
import { shallowRef } from 'vue'
import { createPhotosStore } from '../screens/library/usePhotos'
import { createApi } from '../shell/api'
import { createFakeHost } from '../shell/host-fake'

const base = inject('standinBase')

describe.skipIf(!base)('media store against the stand-in', () => {
  const email = `photos.${Date.now()}@example.test`
  let token: string | null = null
  let userId = ''
  let shoot = ''
  let other = ''
  let locked = ''
  let ids: string[] = []
  const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => token, events: new EventTarget() })
  const seed = async (body: unknown) =>
    (await fetch(`${base}/__test/seed`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json()
  const listed = async (session: string, trashed = false) =>
    (await (await api.apiFetch(`/api/photos/session/${session}${trashed ? '?trashed=true' : ''}`)).json() as { id: string; title: string | null }[])

  function store(desktop: boolean) {
    const host = createFakeHost({ isDesktop: desktop, commands: { local_variants: () => ({}), delete_image_files: () => 6 } })
    const s = createPhotosStore({
      api, token: () => token, host, cacheDir: async () => '/lib', fetchSessions: vi.fn(async () => {}),
      destinations: { loaded: shallowRef(true), destinationCount: shallowRef(1), resolveConfigs: async () => [], readyAccountPrefix: async () => userId,
        accountPrefix: () => userId, lacks: () => false, testAll: async () => {} },
      importer: { busy: shallowRef(false), phase: shallowRef('idle'), activeSessionId: shallowRef(null), sessionsWithSyncFailures: shallowRef(new Set()) },
      videos: { jobOf: () => null, failures: shallowRef(new Map()), posterVersion: shallowRef(new Map()), resume: async () => {} },
      now: () => Date.now(),
    })
    return { s, host }
  }

  beforeAll(async () => {
    const seeded = await seed({
      users: [{ email, password: 'un mot de passe' }],
      sessions: [{ user: email, name: 'Mariage' }, { user: email, name: 'Portraits' }, { user: email, name: 'Gardée', delete_protected: true }],
    })
    token = seeded.users[0].token
    userId = seeded.users[0].id
    ;[shoot, other, locked] = seeded.sessions
    const uuid = (n: number) => `5e55a000-0000-4000-8000-${String(n).padStart(12, '0')}`
    ids = (await seed({ photos: [
      { id: uuid(1), session_id: shoot, original_filename: 'IMG_10.jpg', width: 6000, height: 4000, version: 2 },
      { id: uuid(2), session_id: shoot, original_filename: 'IMG_2.jpg', width: 4000, height: 6000 },
      { id: uuid(3), session_id: shoot, original_filename: 'MVI_0001.MP4', media_type: 'video', format: 'mp4', video_renditions: '720,1080' },
      { id: uuid(4), session_id: locked, is_trashed: true },
    ] })).photos
  })

  test('load: the records normalised, signed addresses for each, sorted by name', async () => {
    const { s } = store(false)
    await s.load(shoot)
    expect(s.photos.value.map((p) => [p.id, p.width, p.version])).toEqual([[ids[0], 6000, 2], [ids[1], 4000, 1], [ids[2], 0, 1]])
    const thumb = new URL(s.srcFor(ids[0]).thumb)
    expect(decodeURIComponent(thumb.pathname)).toBe(`/files/${userId}/${ids[0]}/v2/thumb.jpg`)
    expect(decodeURIComponent(new URL(s.srcFor(ids[2]).video!).pathname)).toBe(`/files/${userId}/${ids[2]}/v1/video_1080.mp4`)
    s.photoSort.value = 'name-asc'
    expect(s.displayList.value.map((p) => p.original_filename)).toEqual(['IMG_2.jpg', 'IMG_10.jpg', 'MVI_0001.MP4'])
  })

  test('trash, restore, title and move reach the service and come back through the lists', async () => {
    const { s } = store(false)
    await s.load(shoot)
    s.requestTrash([ids[1]])
    await s.confirmTrash()
    expect(s.photos.value.map((p) => p.id)).toEqual([ids[0], ids[2]])
    await s.loadTrash(shoot)
    expect(s.trashed.value.map((p) => p.id)).toEqual([ids[1]])
    await s.restorePhotos([ids[1]])
    expect((await listed(shoot)).map((p) => p.id)).toEqual([ids[0], ids[1], ids[2]])

    await s.setTitle(ids[0], '  Premier regard ')
    expect((await listed(shoot))[0].title).toBe('Premier regard')
    await expect(s.setTitle('5e55a000-0000-4000-8000-00000000ffff', 'x')).rejects.toThrow('Le titre n’a pas pu être enregistré')

    expect(await s.movePhotos([ids[1]], other)).toBe(1)
    expect(s.photos.value.map((p) => p.id)).toEqual([ids[0], ids[2]])
    expect((await listed(other)).map((p) => p.id)).toEqual([ids[1]])
    await expect(s.movePhotos([ids[1]], '00000000-0000-4000-8000-000000000000')).rejects.toThrow('Séance introuvable')
  })

  test('emptying: the records the service removed lose their files; a protected session refuses', async () => {
    const { s, host } = store(true)
    await s.load(other)
    await s.trashPhotos([ids[1]])
    expect(await s.emptyTrash(other)).toBe(1)
    expect(host.calls.find((c) => c.name === 'delete_image_files')?.args).toEqual({ uuids: [ids[1]], destDir: '/lib', s3Configs: [], accountPrefix: userId })
    expect(await listed(other, true)).toEqual([])
    await s.load(locked)
    await expect(s.emptyTrash(locked)).rejects.toThrow('Cette séance est protégée contre la suppression')
    expect((await listed(locked, true)).map((p) => p.id)).toEqual([ids[3]])
  })
})
