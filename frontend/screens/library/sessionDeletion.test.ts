import { describe, expect, test } from 'vitest'
import { shallowRef } from 'vue'
import { deletionTargets } from '../../cloud/deletionTargets'
import { scriptedApi, type Answer } from '../../cloud/testApi'
import { createFakeHost } from '../../shell/host-fake'
import { createSessionsStore } from '../../shell/useSessions'
import { createSessionDeletion } from './sessionDeletion'

const CONFIG = { endpoint: 'http://127.0.0.1:9', bucket: 'b', region: '', accessKeyId: 'k', secretAccessKey: 's', destId: 'd1' }

interface Case {
  live?: string[]
  trash?: string[]
  desktop?: boolean
  /** The answer of GET /api/sessions for this session: listed (and whether protected), or absent. */
  listed?: 'plain' | 'protected' | 'absent'
  liveStatus?: number
  trashStatus?: number
  command?: () => unknown
  deleteAnswer?: Answer
  loaded?: boolean
  prefix?: string | null
  root?: () => Promise<string>
}

function setup(c: Case) {
  const record = (protectedNow: boolean) => ({ id: 's1', name: 'Séance test', delete_protected: protectedNow ? 1 : 0, photo_count: 3 })
  const listed = c.listed ?? 'plain'
  const sessionsList = listed === 'absent' ? [] : [record(listed === 'protected')]
  let deleted = false
  const { api, seen } = scriptedApi({
    'GET /api/sessions': () => ({ status: 200, body: deleted ? [] : sessionsList }),
    'GET /api/photos/session/s1': () => ({ status: c.liveStatus ?? 200, body: (c.live ?? []).map((id) => ({ id })) }),
    'GET /api/photos/session/s1?trashed=true': () => ({ status: c.trashStatus ?? 200, body: (c.trash ?? []).map((id) => ({ id })) }),
    'DELETE /api/sessions/s1': () => {
      const a = c.deleteAnswer ?? { status: 200, body: { ok: true } }
      if (a.status === 200) deleted = true
      return a
    },
  })
  const host = createFakeHost({ isDesktop: c.desktop ?? true, commands: { delete_image_files: c.command ?? (() => 4) } })
  const doubted: string[] = []
  const sessions = createSessionsStore({ api, token: () => 'tok' })
  const loaded = shallowRef(c.loaded ?? true)
  const deletion = createSessionDeletion({
    api, host,
    libraryRoot: c.root ?? (async () => '/lib'),
    targets: () => deletionTargets({
      loaded,
      resolveConfigs: async () => (loaded.value ? [CONFIG] : []),
      readyAccountPrefix: async () => (c.prefix === undefined ? 'user-1' : c.prefix),
    }),
    filesInDoubt: (uuids) => void doubted.push(...uuids),
    removeSession: (id) => sessions.removeSession(id),
  })
  const commands = () => host.calls.filter((x) => x.kind === 'invoke')
  const deletes = () => seen.filter((r) => r.method === 'DELETE')
  return { deletion, sessions, commands, deletes, seen, doubted }
}

const STOPPED = 'Suppression interrompue, la séance est conservée : '

describe('deleting a session', () => {
  test('no media, live or trashed: the record alone is deleted, no command', async () => {
    const s = setup({})
    await s.sessions.fetchSessions()
    await s.deletion.deleteSession('s1')
    expect(s.commands()).toEqual([])
    expect(s.deletes().map((r) => r.path)).toEqual(['/api/sessions/s1'])
    expect(s.sessions.sessions.value).toEqual([])
  })

  test('live then trashed media go to the command with the library root, every destination and the prefix; then the record', async () => {
    const s = setup({ live: ['a1', 'a2'], trash: ['t1'] })
    await s.deletion.deleteSession('s1')
    expect(s.commands()).toEqual([{
      kind: 'invoke', name: 'delete_image_files',
      args: { uuids: ['a1', 'a2', 't1'], destDir: '/lib', s3Configs: [CONFIG], accountPrefix: 'user-1' },
    }])
    expect(s.seen.map((r) => `${r.method} ${r.path}`)).toEqual([
      'GET /api/sessions', 'GET /api/photos/session/s1', 'GET /api/photos/session/s1?trashed=true', 'DELETE /api/sessions/s1', 'GET /api/sessions',
    ])
  })

  test('media only in the trash still go through the file deletion', async () => {
    const s = setup({ trash: ['t1'] })
    await s.deletion.deleteSession('s1')
    expect(s.commands().map((x) => x.args.uuids)).toEqual([['t1']])
    expect(s.deletes()).toHaveLength(1)
  })

  // The last column: the items shown as no longer backed up afterwards
  // (only once the command itself ran and failed: part of their objects may
  // be gone, whatever its text says).
  test.each<[string, Case, string, string[]]>([
    ['the live list refused', { liveStatus: 500, live: ['a'] }, 'Contenu de la séance introuvable — rien n’a été supprimé.', []],
    ['the trash list refused', { trashStatus: 403 }, 'Contenu de la séance introuvable — rien n’a été supprimé.', []],
    ['the session no longer listed', { listed: 'absent' }, 'Contenu de la séance introuvable — rien n’a été supprimé.', []],
    ['protected since the menu opened', { listed: 'protected', live: ['a'] }, 'Cette séance est protégée contre la suppression — rien n’a été supprimé.', []],
    ['media in a plain browser', { desktop: false, live: ['a'] },
      'Cette séance contient des fichiers : supprimez-la depuis l’application de bureau, qui les efface aussi de l’ordinateur et du cloud.', []],
    ['the destination list never loaded', { loaded: false, live: ['a'] }, STOPPED + 'Liste des stockages indisponible', []],
    ['no user', { prefix: null, live: ['a'] }, STOPPED + 'Compte non chargé', []],
    ['no library root', { root: () => Promise.reject('get_cache_dir failed'), live: ['a'] }, STOPPED + 'get_cache_dir failed', []],
    ['the command failing on a destination', {
      live: ['a'], trash: ['t'], command: () => { throw new Error('Suppression cloud incomplète — les fichiers locaux ont été conservés. S3 A: timeout') },
    }, STOPPED + 'Suppression cloud incomplète — les fichiers locaux ont été conservés. S3 A: timeout', ['a', 't']],
    ['the command failing on local folders left', {
      live: ['a'], command: () => { throw 'Fichiers locaux non supprimés : /lib/a' },
    }, STOPPED + 'Fichiers locaux non supprimés : /lib/a', ['a']],
  ])('%s: stops with its text, no DELETE, the session still listed', async (_what, c, message, doubted) => {
    const s = setup(c)
    await s.sessions.fetchSessions()
    await expect(s.deletion.deleteSession('s1')).rejects.toThrow(message)
    expect(s.deletes()).toEqual([])
    expect(s.sessions.sessions.value.map((x) => x.id)).toEqual(c.listed === 'absent' ? [] : ['s1'])
    if (message.startsWith('Contenu') || message.startsWith('Cette séance')) expect(s.commands()).toEqual([])
    expect(s.doubted).toEqual(doubted)
  })

  test.each<[string, Case & { record?: Record<string, unknown> }, { total: number; videos: number; bytes: number } | string]>([
    ['live items only', { record: { photo_count: 3, video_count: 1, total_size_bytes: 300 } }, { total: 3, videos: 1, bytes: 300 }],
    ['only trashed items', { record: { photo_count: 0, video_count: 0, total_size_bytes: 0 }, trash: ['t1', 't2', 'v1'] },
      { total: 3, videos: 1, bytes: 30 + 20 }],
    ['both', { record: { photo_count: 2, video_count: 0, total_size_bytes: 100 }, trash: ['t1'] }, { total: 3, videos: 0, bytes: 130 }],
    ['an unreadable trash', { record: { photo_count: 2 }, trashStatus: 500 }, 'Contenu de la séance introuvable'],
  ])('the warning counts the trash too: %s', async (_what, c, want) => {
    const sizes: Record<string, unknown> = { t1: 30, t2: 'x', v1: 20 }
    const { api } = scriptedApi({
      'GET /api/photos/session/s1?trashed=true': () => ({ status: c.trashStatus ?? 200,
        body: (c.trash ?? []).map((id) => ({ id, file_size_bytes: sizes[id], media_type: id.startsWith('v') ? 'video' : 'photo' })) }),
    })
    const deletion = createSessionDeletion({ api, host: createFakeHost(), libraryRoot: async () => '/lib', targets: async () => ({ s3Configs: [], accountPrefix: 'u' }),
      removeSession: async () => {}, filesInDoubt: () => {} })
    const record = { id: 's1', photo_count: 0, video_count: 0, total_size_bytes: 0, ...c.record }
    if (typeof want === 'string') await expect(deletion.contents(record)).rejects.toThrow(want)
    else expect(await deletion.contents(record)).toEqual(want)
  })

  test('the DELETE refused after the files went: the service text, the session still listed', async () => {
    const s = setup({ live: ['a'], deleteAnswer: { status: 409, body: { error: 'Cette séance est protégée contre la suppression' } } })
    await s.sessions.fetchSessions()
    await expect(s.deletion.deleteSession('s1')).rejects.toThrow('Cette séance est protégée contre la suppression')
    expect(s.commands()).toHaveLength(1)
    expect(s.sessions.sessions.value.map((x) => x.id)).toEqual(['s1'])
    const t = setup({ deleteAnswer: { status: 502 } })
    await expect(t.deletion.deleteSession('s1')).rejects.toThrow('Suppression impossible')
  })
})
