// Share links: creation, the item's list, deletion, the journal, the public
// page in both modes, expiry, and links going with their item.
import assert from 'node:assert/strict'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { after, before, describe, test } from 'node:test'
import { attachmentHeader } from '../src/files.js'
import { startTest, type Running } from './support.js'

describe('share links', () => {
  let s: Running
  let storage: http.Server
  const asked: string[] = []
  let alice = ''
  let bob = ''
  let photo = ''
  let video = ''
  let trashed = ''
  let odd = ''
  let bent = ''
  let bobs = ''
  let session = ''
  let aliceId = ''

  before(async () => {
    // A storage that answers every object with its own key, so the test sees which one was read.
    storage = http.createServer((req, res) => {
      asked.push(req.url ?? '')
      res.writeHead(200, { 'Content-Type': 'binary/octet-stream' })
      res.end(`bytes of ${req.url}`)
    })
    await new Promise<void>((ok) => storage.listen(0, '127.0.0.1', ok))
    const port = (storage.address() as AddressInfo).port
    s = await startTest({
      s3: { endpoint: `http://127.0.0.1:${port}`, bucket: 'managed', region: 'us-east-1', accessKeyId: 'k', secretAccessKey: 's' },
    })
    const seeded = await s.seed({
      users: [{ email: 'a@x.test', password: 'pw-a-123456' }, { email: 'b@x.test', password: 'pw-b-123456' }],
      sessions: [{ user: 'a@x.test', name: 'Un' }, { user: 'b@x.test', name: 'Autre' }],
    })
    alice = seeded.users[0].token
    aliceId = seeded.users[0].id
    bob = seeded.users[1].token
    session = seeded.sessions[0]
    ;[photo, video, trashed, odd, bobs, bent] = (await s.seed({
      photos: [
        { session_id: session, original_filename: 'IMG_1.JPG', title: '<b>Mariée & "Hugo"</b>', format: 'JPG', version: 2 },
        { session_id: session, original_filename: 'MVI_2.MP4', media_type: 'video', format: 'mp4', video_renditions: '360,1080,2160' },
        { session_id: session, original_filename: 'OLD.JPG', is_trashed: true },
        { session_id: session, original_filename: 'Été "final";\r\nX-Evil: 1 — 東京.cr3', format: 'cr3' },
        { session_id: seeded.sessions[1] },
        { session_id: session, original_filename: 'x.jpg', format: 'jpg/../../../other/photo/v1/original.jpg' },
      ],
    })).photos
  })
  after(async () => {
    await s.stop()
    await new Promise<void>((ok) => storage.close(() => ok()))
  })

  const create = (body: unknown, token = alice) => s.request('POST', '/api/shares', { token, body })
  /** The signed addresses a share page shows (its image, or its video and poster). */
  const addresses = (html: string) => [...html.matchAll(/(?:src|poster)="([^"]+)"/g)].map((m) => m[1].replaceAll('&#38;', '&'))
  const fetchPath = (address: string) => {
    const u = new URL(address)
    return s.request('GET', u.pathname + u.search)
  }
  const publicPage = (token: string, ua = 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36') =>
    s.request('GET', `/s/${token}`, { headers: { 'User-Agent': ua } })

  test('creation: a random Base64url token, the mode, an expiry kept as the instant, never expiring with null', async () => {
    const later = new Date(Date.now() + 3 * 86400_000)
    const a = await create({ photoId: photo, mode: 'view', expiresAt: later.toISOString() })
    assert.equal(a.status, 200)
    assert.match(a.json.token, /^[A-Za-z0-9_-]{43}$/)
    assert.equal(Buffer.from(a.json.token, 'base64url').length, 32)
    assert.deepEqual({ ...a.json, id: undefined, token: undefined }, {
      id: undefined, token: undefined, mode: 'view', expiresAt: later.toISOString(), expired: false, openCount: 0, lastOpenedAt: null,
    })
    const b = await create({ photoId: photo, mode: 'download', expiresAt: null })
    assert.equal(b.status, 200)
    assert.equal(b.json.expiresAt, null)
    assert.notEqual(a.json.token, b.json.token)
    // An offset is read as the instant it names.
    const c = await create({ photoId: photo, mode: 'view', expiresAt: '2999-01-12T23:59:59+01:00' })
    assert.equal(c.json.expiresAt, '2999-01-12T22:59:59.000Z')
    const list = await s.request('GET', `/api/shares/photo/${photo}`, { token: alice })
    assert.equal(list.status, 200)
    assert.deepEqual(list.json.map((l: any) => l.id), [c.json.id, b.json.id, a.json.id])
  })

  test('creation refuses a bad body, a past expiry, a trashed item and another account’s item', async () => {
    const cases: [unknown, number, string | null][] = [
      [{ photoId: photo, mode: 'edit', expiresAt: null }, 400, 'Mode de partage invalide'],
      [{ photoId: photo, expiresAt: null }, 400, 'Mode de partage invalide'],
      [{ mode: 'view', expiresAt: null }, 400, 'Élément invalide'],
      [{ photoId: photo, mode: 'view', expiresAt: 'demain' }, 400, 'Date d’expiration invalide'],
      [{ photoId: photo, mode: 'view', expiresAt: '2025-01-12' }, 400, 'Date d’expiration invalide'],
      [{ photoId: photo, mode: 'view', expiresAt: new Date(Date.now() - 60_000).toISOString() }, 400, 'La date d’expiration est déjà passée'],
      [{ photoId: trashed, mode: 'view', expiresAt: null }, 404, 'Photo introuvable'],
      [{ photoId: bobs, mode: 'view', expiresAt: null }, 404, 'Photo introuvable'],
      [{ photoId: 'nope', mode: 'view', expiresAt: null }, 404, 'Photo introuvable'],
    ]
    for (const [body, status, error] of cases) {
      const a = await create(body)
      assert.equal(a.status, status, JSON.stringify(body))
      assert.equal(a.json.error, error)
    }
    assert.equal((await create({ photoId: photo, mode: 'view', expiresAt: null }, '')).status, 401)
  })

  test('another account sees none of the links: list, journal and deletion answer 404', async () => {
    const link = (await create({ photoId: photo, mode: 'view', expiresAt: null })).json
    assert.equal((await s.request('GET', `/api/shares/photo/${photo}`, { token: bob })).status, 404)
    assert.equal((await s.request('GET', `/api/shares/${link.id}/opens`, { token: bob })).status, 404)
    assert.equal((await s.request('DELETE', `/api/shares/${link.id}`, { token: bob })).status, 404)
    assert.equal((await s.request('GET', `/api/shares/${link.id}/opens`, { token: alice })).status, 200)
  })

  test('view: a French page on black with the signed web image, every text escaped, each opening journaled', async () => {
    const link = (await create({ photoId: photo, mode: 'view', expiresAt: null })).json
    const page = await publicPage(link.token)
    assert.equal(page.status, 200)
    assert.match(String(page.headers['content-type']), /^text\/html/)
    assert.match(page.text, /<html lang="fr">/)
    assert.match(page.text, /background:#000/)
    assert.match(page.text, new RegExp(`/files/${aliceId}/${photo}/v2/web\\.jpg\\?expires=\\d+&#38;share=${link.id}&#38;sig=[0-9a-f]{64}`))
    assert.ok(!page.text.includes('<b>'), 'the title is escaped')
    assert.ok(page.text.includes('&#60;b&#62;Mariée &#38; &#34;Hugo&#34;&#60;/b&#62;'))
    assert.match(String(page.headers['content-security-policy']), /default-src 'none'/)
    await publicPage(link.token, 'Slackbot-LinkExpanding 1.0')
    const opens = await s.request('GET', `/api/shares/${link.id}/opens`, { token: alice })
    assert.deepEqual(opens.json.map((o: any) => o.userAgent), ['Slackbot-LinkExpanding 1.0', 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36'])
    assert.equal(opens.json[0].ip, '127.0.0.1')
    assert.ok(opens.json[0].openedAt >= opens.json[1].openedAt)
    const listed = (await s.request('GET', `/api/shares/photo/${photo}`, { token: alice })).json.find((l: any) => l.id === link.id)
    assert.equal(listed.openCount, 2)
    assert.equal(listed.lastOpenedAt, opens.json[0].openedAt)
  })

  test('view of a video: a player on the 1080 rendition', async () => {
    const link = (await create({ photoId: video, mode: 'view', expiresAt: null })).json
    const page = await publicPage(link.token)
    assert.equal(page.status, 200)
    assert.match(page.text, new RegExp(`<video[^>]+src="[^"]*/${video}/v1/video_1080\\.mp4\\?`))
  })

  test('download: the original streamed as an attachment with its name in both forms', async () => {
    const link = (await create({ photoId: photo, mode: 'download', expiresAt: null })).json
    asked.length = 0
    const a = await publicPage(link.token)
    assert.equal(a.status, 200)
    assert.deepEqual(asked, [`/managed/${aliceId}/${photo}/v2/original.jpg`])
    assert.equal(a.text, `bytes of /managed/${aliceId}/${photo}/v2/original.jpg`)
    assert.equal(a.headers['content-disposition'], `attachment; filename="IMG_1.JPG"; filename*=UTF-8''IMG_1.JPG`)
    assert.equal(a.headers['content-type'], 'image/jpeg')
    // A name with quotes, a semicolon, a line break and non-Latin-1 letters stays one safe header.
    const oddLink = (await create({ photoId: odd, mode: 'download', expiresAt: null })).json
    const b = await publicPage(oddLink.token)
    assert.equal(b.status, 200)
    assert.equal(b.headers['x-evil'], undefined)
    assert.equal(b.headers['content-disposition'],
      `attachment; filename="_t_ _final__X-Evil: 1 _ __.cr3"; filename*=UTF-8''%C3%89t%C3%A9%20%22final%22%3BX-Evil%3A%201%20%E2%80%94%20%E6%9D%B1%E4%BA%AC.cr3`)
  })

  test('a format that is not letters and digits names no original: the download answers 404, the storage not asked', async () => {
    asked.length = 0
    const link = (await create({ photoId: bent, mode: 'download', expiresAt: null })).json
    assert.equal((await publicPage(link.token)).status, 404)
    assert.deepEqual(asked, [])
    assert.equal((await s.request('GET', `/api/shares/${link.id}/opens`, { token: alice })).json.length, 0)
    // Its web image is still shown.
    const view = (await create({ photoId: bent, mode: 'view', expiresAt: null })).json
    assert.equal((await publicPage(view.token)).status, 200)
  })

  test('the file name header: table of names', () => {
    const cases: [string, string][] = [
      ['a.jpg', `attachment; filename="a.jpg"; filename*=UTF-8''a.jpg`],
      ['', `attachment; filename="original.jpg"; filename*=UTF-8''original.jpg`],
      ["l'été (1).jpg", `attachment; filename="l'_t_ (1).jpg"; filename*=UTF-8''l%27%C3%A9t%C3%A9%20%281%29.jpg`],
      ['../x\\y%.jpg', `attachment; filename=".._x_y_.jpg"; filename*=UTF-8''..%2Fx%5Cy%25.jpg`],
    ]
    for (const [name, want] of cases) assert.equal(attachmentHeader(name, 'original.jpg'), want, name)
  })

  test('expired → 410, unknown token or trashed item → 404, nothing journaled', async () => {
    const expiry = new Date(Date.now() + 1500).toISOString()
    const link = (await create({ photoId: photo, mode: 'view', expiresAt: expiry })).json
    const shown = (await create({ photoId: photo, mode: 'view', expiresAt: expiry })).json
    const [address] = addresses((await publicPage(shown.token)).text)
    assert.equal((await fetchPath(address)).status, 200)
    await new Promise((r) => setTimeout(r, 1600))
    assert.equal((await fetchPath(address)).status, 404, 'the address the page gave ends with its link')
    const listed = (await s.request('GET', `/api/shares/photo/${photo}`, { token: alice })).json.find((l: any) => l.id === link.id)
    assert.equal(listed.expired, true)
    const gone = await publicPage(link.token)
    assert.equal(gone.status, 410)
    assert.match(gone.text, /Ce lien a expiré/)
    assert.equal((await publicPage('A'.repeat(43))).status, 404)
    assert.equal((await publicPage('short')).status, 404)
    assert.equal((await s.request('GET', `/api/shares/${link.id}/opens`, { token: alice })).json.length, 0)
    // A link whose item went to the trash answers 404 until it is restored.
    const v = (await create({ photoId: video, mode: 'view', expiresAt: null })).json
    await s.request('PUT', `/api/photos/${video}`, { token: alice, body: { isTrashed: true } })
    assert.equal((await publicPage(v.token)).status, 404)
    await s.request('PUT', `/api/photos/${video}`, { token: alice, body: { isTrashed: false } })
    assert.equal((await publicPage(v.token)).status, 200)
  })

  test('the addresses a page hands out work only while its link does: deleted, its item trashed; bound to the link', async () => {
    const link = (await create({ photoId: video, mode: 'view', expiresAt: null })).json
    const other = (await create({ photoId: photo, mode: 'view', expiresAt: null })).json
    const shown = addresses((await publicPage(link.token)).text)
    assert.deepEqual(shown.map((a) => new URL(a).pathname.split('/').pop()).sort(), ['video_1080.mp4', 'web.jpg'])
    for (const a of shown) assert.equal((await fetchPath(a)).status, 200, a)
    const [src] = shown
    const url = new URL(src)
    const without = new URL(src)
    without.searchParams.delete('share')
    const moved = new URL(src)
    moved.searchParams.set('share', other.id)
    assert.equal((await fetchPath(without.href)).status, 403, 'the link cannot be taken off the address')
    assert.equal((await fetchPath(moved.href)).status, 403, 'nor swapped for another of the account')
    assert.equal((await fetchPath(url.href.replace(/video_1080\.mp4|web\.jpg/, 'original.mp4'))).status, 403)

    await s.request('PUT', `/api/photos/${video}`, { token: alice, body: { isTrashed: true } })
    for (const a of shown) assert.equal((await fetchPath(a)).status, 404, `trashed: ${a}`)
    await s.request('PUT', `/api/photos/${video}`, { token: alice, body: { isTrashed: false } })
    assert.equal((await fetchPath(src)).status, 200, 'restored')
    assert.equal((await s.request('DELETE', `/api/shares/${link.id}`, { token: alice })).status, 200)
    for (const a of shown) assert.equal((await fetchPath(a)).status, 404, `deleted: ${a}`)
  })

  test('deletion ends the public address; emptying the trash takes the item’s links and journal with it', async () => {
    const link = (await create({ photoId: photo, mode: 'view', expiresAt: null })).json
    assert.equal((await s.request('DELETE', `/api/shares/${link.id}`, { token: alice })).status, 200)
    assert.equal((await publicPage(link.token)).status, 404)
    assert.equal((await s.request('DELETE', `/api/shares/${link.id}`, { token: alice })).status, 404)

    const kept = (await create({ photoId: odd, mode: 'view', expiresAt: null })).json
    await publicPage(kept.token)
    await s.request('PUT', `/api/photos/${odd}`, { token: alice, body: { isTrashed: true } })
    assert.equal((await s.request('DELETE', `/api/photos/session/${session}/trash`, { token: alice })).status, 200)
    assert.equal((await s.request('GET', `/api/shares/${kept.id}/opens`, { token: alice })).status, 404)
    assert.equal((s.db.prepare('SELECT COUNT(*) AS n FROM share_links WHERE photo_id = ?').get(odd) as { n: number }).n, 0)
    assert.equal((s.db.prepare('SELECT COUNT(*) AS n FROM share_opens WHERE link_id = ?').get(kept.id) as { n: number }).n, 0)
  })
})
