// The library screen in Debian's chromium (a plain browser) against the
// stand-in, whose managed storage is an s3rver holding real JPEG thumbnails
// and previews: the overview with covers, opening a session, Delete and its
// confirmation trashing on the stand-in, the chips, the trash and a restore,
// Space opening the viewer on the first item of the sort, Escape closing it
// with the selection kept, the loupe's arrows, a broken video ending on its
// reason, and what a plain browser does not offer.
//   node tests/e2e/library.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { browserRun, call, hasCommand, paths, s3Put, signedInPage } from './support.mjs'

const { artefacts, root } = paths
const BUCKET = 'library-e2e'

const run = browserRun([[hasCommand('ffmpeg'), 'ffmpeg (Debian package ffmpeg)']])
const { check } = run

const { tmp, s3, base, origin } = await run.managedStorage('library-e2e', BUCKET)
const browser = await run.chromium()
await run.main('library browser run', async () => {
  // One picture per item, written as its thumbnail and its preview.
  const picture = (n, w, h) => {
    const out = join(tmp, `p${n}.jpg`)
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}`, '-frames:v', '1', '-q:v', '4', '-y', out])
    return readFileSync(out)
  }
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'lib@example.test', password: 'pw-library', name: 'Lib Rary' }],
    sessions: [{ user: 'lib@example.test', name: 'Mariage Léa', type: 'mariage', shoot_date: '2025-06-14' },
      { user: 'lib@example.test', name: 'Portraits', type: 'portrait', shoot_date: '2025-03-02' }],
  })
  const token = seed.users[0].token
  const userId = seed.users[0].id
  const [wedding, portraits] = seed.sessions
  const uuid = (n) => `7e570000-0000-4000-8000-${String(n).padStart(12, '0')}`
  // Import order differs from name order: IMG_0003 first, IMG_0001 third.
  const names = ['IMG_0003.JPG', 'IMG_0005.JPG', 'IMG_0001.JPG', 'IMG_0004.JPG', 'IMG_0002.JPG']
  const photos = names.map((name, i) => ({ id: uuid(i + 1), session_id: wedding, original_filename: name, format: 'jpg',
    width: 3000, height: 2000, file_size_bytes: 4_000_000 + i, sync_state: 'synced', position: i }))
  photos.push({ id: uuid(9), session_id: wedding, original_filename: 'MVI_0009.MP4', format: 'mp4', media_type: 'video', width: 1280,
    height: 720, duration_ms: 3000, video_renditions: '360', position: 9 })
  photos.push({ id: uuid(21), session_id: portraits, original_filename: 'PORTRAIT.JPG', format: 'jpg', width: 2000, height: 3000 })
  await call(base, 'POST', '/__test/seed', { photos })
  for (const [i, p] of photos.entries()) {
    if (p.media_type === 'video') continue
    const body = picture(i, 300, 200)
    for (const f of ['thumb.jpg', 'preview.jpg']) await s3Put(root, s3.endpoint, BUCKET, `${userId}/${p.id}/v1/${f}`, body)
  }
  // The clip's only rendition cannot be decoded.
  await s3Put(root, s3.endpoint, BUCKET, `${userId}/${uuid(9)}/v1/video_360.mp4`, Buffer.from('not a video at all'.repeat(64)))

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1440, height: 900 } })
  await page.goto(origin + '/')

  // The overview: a card per session with its covers, then open one.
  await page.waitForSelector('[data-test="session-card"]')
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="card-cover"]')].some((i) => i.complete && i.naturalWidth > 0))
  const cards = await page.$$eval('[data-test="session-card"]', (els) => els.map((e) => ({
    name: e.querySelector('[data-test="card-name"]').textContent, covers: e.querySelectorAll('[data-test="card-cover"]').length })))
  check('the overview: a card per session, newest first, with up to four covers', JSON.stringify(cards) ===
    JSON.stringify([{ name: 'Mariage Léa', covers: 4 }, { name: 'Portraits', covers: 1 }]), JSON.stringify(cards))
  check('the overview counts the sessions', (await page.textContent('[data-test="overview-count"]')).trim() === '2 séances')
  check('no no-storage band in a plain browser', !(await page.$('[data-test="no-storage"]')))
  check('no "Nouvelle séance" in a plain browser', !(await page.$('[data-test="overview-new"]')))
  await page.screenshot({ path: join(artefacts, 'library-overview.png') })
  await page.click('[data-test="session-card"]:has-text("Mariage Léa")')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="photo-cell"]').length === 6)
  check('the open session shows its name, count and size label', (await page.textContent('[data-test="library-session"]')) === 'Mariage Léa' &&
    (await page.textContent('[data-test="library-count"]')) === '5 photos · 1 vidéo' && !!(await page.$('[data-test="library-size"]')))
  check('no import and no storage button in a plain browser', !(await page.$('[data-test="library-import"]')) &&
    !(await page.$('[data-test="library-storage"]')))

  // Select one, Delete, confirm: trashed on the stand-in.
  const cell = (n) => `[data-test="photo-cell"][data-id="${uuid(n)}"]`
  await page.click(cell(2))
  await page.keyboard.press('Delete')
  const message = await page.textContent('[data-test="trash-message"]')
  check('Delete asks for confirmation first', message.startsWith('1 photo sera déplacée vers la corbeille de cette séance'), message)
  check('nothing trashed before the confirmation', (await call(base, 'GET', `/api/photos/session/${wedding}?trashed=true`, undefined, token)).length === 0)
  await page.click('[data-confirm]')
  await page.waitForFunction((id) => !document.querySelector(`[data-test="photo-cell"][data-id="${id}"]`), uuid(2))
  const trashedNow = await call(base, 'GET', `/api/photos/session/${wedding}?trashed=true`, undefined, token)
  check('confirmed: the item is trashed on the stand-in', trashedNow.length === 1 && trashedNow[0].id === uuid(2), JSON.stringify(trashedNow))
  await page.waitForSelector('[data-test="chip-trash"]')
  check('the chips count the live items and the trash', (await page.textContent('[data-test="chip-all"]')).replace(/\s+/g, '') === 'Toutes5' &&
    (await page.textContent('[data-test="chip-trash"]')).replace(/\s+/g, '') === 'Corbeille1')

  // The trash: the band, no emptying in a plain browser, a restore.
  await page.click('[data-test="chip-trash"]')
  await page.waitForSelector('[data-test="trash-band"]')
  check('the trash band, without "Vider la corbeille" in a plain browser', (await page.textContent('[data-test="trash-band"]')).includes(
    'Corbeille — les photos sont restaurables pendant 30 jours.') && !(await page.$('[data-test="empty-trash"]')))
  await page.hover(cell(2))
  await page.click(`${cell(2)} [data-test="cell-action"]`)
  await page.waitForSelector('[data-test="trash-empty"]')
  const afterRestore = await call(base, 'GET', `/api/photos/session/${wedding}?trashed=true`, undefined, token)
  check('"Restaurer" restores at once, on the stand-in too', afterRestore.length === 0 &&
    (await page.textContent('[data-test="trash-empty"]')).includes('La corbeille est vide.'))
  await page.click('[data-test="chip-all"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="photo-cell"]').length === 6)

  // Sort by name; select two; Space opens the one first in that order.
  await page.click('[data-test="photo-sort"]')
  await page.click('[data-test="photo-sort-entry"][data-key="name-asc"]')
  await page.click(cell(4))
  await page.click(cell(3), { modifiers: ['Control'] })
  await page.keyboard.press('Space')
  await page.waitForSelector('[data-test="focus"]')
  const bar = (await page.textContent('[data-test="focus-bar"]')).replace(/\s+/g, ' ')
  check('Space opens the viewer on the first selected item in the sort (IMG_0001)', bar.includes('IMG_0001.JPG') && bar.includes('1 / 6'), bar)
  await page.waitForSelector('[data-test="focus-img"].loaded')
  await page.screenshot({ path: join(artefacts, 'library-viewer.png') })
  await page.keyboard.press('ArrowRight')
  check('the viewer steps with the arrows', (await page.textContent('[data-test="focus-bar"]')).includes('IMG_0002.JPG'))
  await page.keyboard.press('Escape')
  await page.waitForSelector('[data-test="focus"]', { state: 'detached' })
  const kept = await page.$$eval('[data-test="photo-cell"].selected', (els) => els.map((e) => e.dataset.id).sort())
  check('Escape closes the viewer and keeps the selection', JSON.stringify(kept) === JSON.stringify([uuid(3), uuid(4)].sort()), JSON.stringify(kept))

  // The loupe: arrows, wrapping, the video's reason.
  await page.click('[data-test="view-loupe"]')
  await page.waitForSelector('[data-test="loupe"]')
  const caption = async () => (await page.textContent('[data-test="loupe-caption"]'))?.replace(/\s+/g, ' ') ?? ''
  check('the loupe opens on the first selected item', (await caption()).includes('IMG_0001.JPG'), await caption())
  await page.keyboard.press('ArrowRight')
  check('ArrowRight shows the next item', (await caption()).includes('IMG_0002.JPG'))
  await page.keyboard.press('ArrowLeft')
  await page.keyboard.press('ArrowLeft')
  await page.waitForSelector('[data-test="video-player"]')
  const label = await page.waitForSelector('[data-test="video-label"]', { timeout: 15000 }).then((e) => e.textContent(), () => null)
  check('ArrowLeft on the first wraps to the last, a video that cannot be decoded ends on its reason',
    label === 'Lecture impossible : aucune version de la vidéo n’est disponible', String(label))
  check('no poster tools in a plain browser', !(await page.$('[data-test="tool-frame"]')))
  const active = await page.$eval('[data-test="strip-thumb"].active', (b) => b.dataset.id)
  check('the filmstrip marks the loupe item', active === uuid(9), active)
  await page.screenshot({ path: join(artefacts, 'library-loupe-video.png') })
  await page.keyboard.press('ArrowRight')
  await page.waitForSelector('[data-test="loupe-img"].loaded')
  await page.screenshot({ path: join(artefacts, 'library-loupe.png') })
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
