// The media record lists: all of the account's live items, and one session's.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { startTest, type Running } from './support.js'

describe('media records', () => {
  let s: Running
  let alice = ''
  let bob = ''
  let first = ''
  let second = ''
  let bobs = ''
  let photos: string[] = []

  before(async () => {
    s = await startTest()
    const seeded = await s.seed({
      users: [{ email: 'a@x.test', password: 'pw-a-123456' }, { email: 'b@x.test', password: 'pw-b-123456' }],
      sessions: [
        { user: 'a@x.test', name: 'Un', created_at: '2025-01-01T00:00:00.000Z' },
        { user: 'a@x.test', name: 'Deux', created_at: '2025-02-01T00:00:00.000Z' },
        { user: 'b@x.test', name: 'Autre' },
      ],
    })
    alice = seeded.users[0].token
    bob = seeded.users[1].token
    ;[first, second, bobs] = seeded.sessions
    photos = (await s.seed({
      photos: [
        { session_id: second, format: 'mp4', media_type: 'video', video_renditions: '[720,1080]', file_size_bytes: 900, position: 0 },
        { session_id: first, format: 'jpg', version: 3, file_size_bytes: 100, position: 1 },
        { session_id: first, format: 'cr3', file_size_bytes: 200, position: 0 },
        { session_id: first, is_trashed: true, position: 2 },
        { session_id: bobs },
      ],
    })).photos
  })
  after(() => s.stop())

  test('/api/photos/all: the live items of the account, by session, in display order, with the fields the analysis reads', async () => {
    const all = await s.request('GET', '/api/photos/all', { token: alice })
    assert.equal(all.status, 200)
    assert.deepEqual(all.json.map((p: any) => p.id), [photos[2], photos[1], photos[0]])
    const video = all.json[2]
    assert.equal(video.session_id, second)
    assert.equal(video.media_type, 'video')
    assert.equal(video.video_renditions, '[720,1080]')
    assert.equal(video.file_size_bytes, 900)
    assert.equal(all.json[1].version, 3)
    assert.equal(all.json[1].is_trashed, false)
    assert.deepEqual((await s.request('GET', '/api/photos/all', { token: bob })).json.map((p: any) => p.id), [photos[4]])
    assert.equal((await s.request('GET', '/api/photos/all')).status, 401)
  })

  test('/api/photos/session/{id}: live items by position, trashed ones on request, another account’s session is not found', async () => {
    const live = await s.request('GET', `/api/photos/session/${first}`, { token: alice })
    assert.equal(live.status, 200)
    assert.deepEqual(live.json.map((p: any) => [p.id, p.format, p.file_size_bytes]), [[photos[2], 'cr3', 200], [photos[1], 'jpg', 100]])
    const trash = await s.request('GET', `/api/photos/session/${first}?trashed=true`, { token: alice })
    assert.deepEqual(trash.json.map((p: any) => [p.id, p.is_trashed]), [[photos[3], true]])
    const foreign = await s.request('GET', `/api/photos/session/${bobs}`, { token: alice })
    assert.equal(foreign.status, 404)
    assert.deepEqual(foreign.json, { error: 'Séance introuvable' })
    assert.equal((await s.request('GET', `/api/photos/session/${first}`)).status, 401)
  })
})
