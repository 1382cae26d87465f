// The inspector in Debian's chromium (a plain browser, clipboard allowed)
// against the stand-in, whose managed storage is an s3rver holding real
// JPEG variants: a title saved and read back, a share link created and
// already copied, its address opened in another page showing the image, the
// journal then listing that opening, and three items moved to another
// session with both sessions' counts following and the note shown.
//   node tests/e2e/inspector.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { browserRun, call, hasCommand, paths, s3Put, signedInPage } from './support.mjs'

const { artefacts, root } = paths
const BUCKET = 'inspector-e2e'

const run = browserRun([[hasCommand('ffmpeg'), 'ffmpeg (Debian package ffmpeg)']])
const { check } = run

const { tmp, s3, base, origin } = await run.managedStorage('inspector-e2e', BUCKET)
const browser = await run.chromium()
await run.main('inspector browser run', async () => {
  const picture = (n, w, h) => {
    const out = join(tmp, `p${n}.jpg`)
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${w}x${h}`, '-frames:v', '1', '-q:v', '4', '-y', out])
    return readFileSync(out)
  }
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'insp@example.test', password: 'pw-inspector', name: 'Ins Pector' }],
    sessions: [{ user: 'insp@example.test', name: 'Mariage Léa', type: 'mariage', shoot_date: '2025-06-14' },
      { user: 'insp@example.test', name: 'Portraits', type: 'portrait', shoot_date: '2025-03-02' }],
  })
  const token = seed.users[0].token
  const userId = seed.users[0].id
  const [wedding, portraits] = seed.sessions
  const uuid = (n) => `1a5e0000-0000-4000-8000-${String(n).padStart(12, '0')}`
  const photos = [1, 2, 3, 4].map((n) => ({
    id: uuid(n), session_id: wedding, original_filename: `IMG_000${n}.JPG`, format: 'jpg', width: 3000, height: 2000,
    file_size_bytes: 4_000_000 + n, position: n, camera_make: 'Canon', camera_model: 'EOS R5', lens_model: 'RF 50mm F1.2',
    shutter_speed: '1/250', aperture: 'f/2.8', iso: '400', focal_length: '50 mm', date_taken: '2024:05:01 14:23:11',
  }))
  photos.push({ id: uuid(9), session_id: portraits, original_filename: 'PORTRAIT.JPG', format: 'jpg', width: 2000, height: 3000 })
  await call(base, 'POST', '/__test/seed', { photos })
  for (const [i, p] of photos.entries()) {
    const body = picture(i, 300, 200)
    for (const f of ['thumb.jpg', 'preview.jpg', 'web.jpg']) await s3Put(root, s3.endpoint, BUCKET, `${userId}/${p.id}/v1/${f}`, body)
  }

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1440, height: 900 } })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin })
  await page.goto(origin + '/')
  await page.click('[data-test="session-card"]:has-text("Mariage Léa")')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="photo-cell"]').length === 4)
  const cell = (n) => `[data-test="photo-cell"][data-id="${uuid(n)}"]`
  check('nothing selected: the empty face', (await page.textContent('[data-test="insp-empty-title"]')) === 'Aucune photo sélectionnée')

  // One item: its name, camera data, no local line in a plain browser, a title saved.
  await page.click(cell(2))
  await page.waitForSelector('[data-test="insp-head"]:has-text("IMG_0002.JPG")')
  check('the camera panel shows the record’s camera data', (await page.textContent('[data-test="lcd-label"]')) === 'EOS R5' &&
    (await page.textContent('[data-test="lcd-time"]')) === '14:23:11' && (await page.textContent('[data-test="lcd-date"]')) === '2024-05-01 14:23:11')
  check('no "Cet ordinateur" line in a plain browser', !(await page.$('[data-test="insp-local"]')))
  await page.waitForSelector('[data-test="insp-preview-img"]')
  await page.fill('#insp-title', '  Le premier regard  ')
  await page.press('#insp-title', 'Enter')
  const titled = async () => (await call(base, 'GET', `/api/photos/session/${wedding}`, undefined, token)).find((p) => p.id === uuid(2))?.title
  for (let i = 0; i < 50 && (await titled()) !== 'Le premier regard'; i++) await page.waitForTimeout(100)
  check('Enter saves the trimmed title on the stand-in', (await titled()) === 'Le premier regard', String(await titled()))
  await page.screenshot({ path: join(artefacts, 'inspector-one.png') })

  // A share link: created, first in the list, already in the clipboard.
  await page.click('[data-test="insp-share"]')
  await page.waitForSelector('[data-test="share-none"]')
  check('the share dialog is titled after the item’s title', (await page.textContent('.vt-modal__title')) === 'Partager « Le premier regard »')
  await page.click('[data-test="share-create"]')
  await page.waitForSelector('[data-test="share-copy"]:has-text("Copié")')
  const links = await call(base, 'GET', `/api/shares/photo/${uuid(2)}`, undefined, token)
  const address = `${base}/s/${links[0]?.token}`
  const copied = await page.evaluate(() => navigator.clipboard.readText())
  check('the new link is already copied: the clipboard holds {base}/s/{token}', links.length === 1 && copied === address, `${copied} / ${address}`)
  await page.screenshot({ path: join(artefacts, 'inspector-share.png') })
  await page.waitForSelector('[data-test="share-copy"]:has-text("Copier")', { timeout: 4000 })
  check('"Copié" goes after a while', true)

  // The address in another page shows the image; the journal then lists the opening.
  const visitor = await context.newPage()
  const answer = await visitor.goto(address)
  await visitor.waitForFunction(() => { const i = document.querySelector('img'); return i && i.complete && i.naturalWidth > 0 }, null, { timeout: 10000 })
  check('the public page answers 200 on black with the image loaded', answer.status() === 200 &&
    (await visitor.evaluate(() => getComputedStyle(document.body).backgroundColor)) === 'rgb(0, 0, 0)')
  await visitor.screenshot({ path: join(artefacts, 'inspector-public-page.png') })
  await visitor.close()
  await page.click('[data-test="share-journal"]')
  await page.waitForSelector('[data-test="share-entry"]')
  const entries = await page.$$eval('[data-test="share-entry"]', (els) => els.map((e) => [...e.children].map((c) => c.textContent)))
  check('the journal lists one opening by "Chrome · Linux"', entries.length === 1 && entries[0][1] === 'Chrome · Linux', JSON.stringify(entries))
  check('the journal button follows the count', (await page.textContent('[data-test="share-journal"]')).trim() === 'Ouvert 1 fois')
  await page.click('[data-test="share-close"]')
  await page.waitForSelector('[data-test="share-modal"]', { state: 'detached' })

  // Three items to the portraits: both counts follow, the note shows.
  await page.click(cell(1))
  await page.click(cell(3), { modifiers: ['Control'] })
  await page.click(cell(4), { modifiers: ['Control'] })
  await page.waitForSelector('[data-test="insp-head"]:has-text("3 photos sélectionnées")')
  check('several: the nine-at-most thumbnails and the size', (await page.$$('[data-test="insp-thumb"]')).length === 3 &&
    (await page.textContent('[data-test="insp-selection"]')) === '3 photos')
  await page.screenshot({ path: join(artefacts, 'inspector-several.png') })
  await page.click('[data-test="insp-move"]')
  await page.waitForSelector('[data-test="move-target"]')
  await page.click('[data-test="move-target"]:has-text("Portraits")')
  await page.click('[data-test="move-go"]')
  await page.waitForSelector('[data-test="insp-note"]')
  check('the note names the target', (await page.textContent('[data-test="insp-note"]')) === 'Déplacé vers « Portraits ».')
  await page.screenshot({ path: join(artefacts, 'inspector-moved.png') })
  await page.waitForFunction(() => document.querySelector('[data-test="library-count"]')?.textContent === '1 photo')
  check('the open session’s count follows', (await page.$$('[data-test="photo-cell"]')).length === 1)
  const moved = await call(base, 'GET', `/api/photos/session/${portraits}`, undefined, token)
  check('the three are in the portraits on the stand-in', moved.length === 4, String(moved.length))
  await page.click('[data-test="session-row"]:has-text("Portraits")')
  await page.waitForFunction(() => document.querySelector('[data-test="library-count"]')?.textContent === '4 photos')
  check('the target session’s count follows', true)
  await page.waitForSelector('[data-test="insp-note"]', { state: 'detached', timeout: 6000 })
  check('the note goes after 4 s', true)
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
