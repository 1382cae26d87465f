// The photo grid in Debian's chromium against the stand-in, whose managed
// storage is an s3rver holding real JPEG thumbnails: the justified rows fill
// the grid's width, a density change lays them out again, the uniform grid
// has square cells, a thumbnail missing from the storage keeps the format.
//   node tests/e2e/grid.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { browserRun, call, hasCommand, paths, s3Put, signedInPage } from './support.mjs'

const { artefacts, root } = paths
const BUCKET = 'grid-e2e'

const run = browserRun([[hasCommand('ffmpeg'), 'ffmpeg (Debian package ffmpeg)']])
const { check } = run

const { tmp, s3, base, origin } = await run.managedStorage('grid-e2e', BUCKET)
const browser = await run.chromium()
await run.main('grid browser run', async () => {
  // Originals of several shapes, a thumbnail each (fits 300) made by ffmpeg.
  const shapes = [[6000, 4000], [4000, 6000], [6000, 4000], [5120, 2880], [4000, 4000], [6000, 4000], [3000, 4000], [9000, 2000],
    [6000, 4000], [4000, 6000], [6000, 4000], [6000, 3375], [6000, 4000], [4000, 6000], [6000, 4000], [6000, 4000], [4000, 3000], [6000, 4000]]
  const thumbs = new Map()
  for (const [w, h] of shapes) {
    const key = `${w}x${h}`
    if (thumbs.has(key)) continue
    const scale = 300 / Math.max(w, h)
    const size = `${Math.round(w * scale)}x${Math.round(h * scale)}`
    const out = join(tmp, `${key}.jpg`)
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}`, '-frames:v', '1', '-q:v', '4', '-y', out])
    thumbs.set(key, readFileSync(out))
  }
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'grid@example.test', password: 'pw-grid', name: 'Grille' }],
    sessions: [{ user: 'grid@example.test', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' }],
  })
  const token = seed.users[0].token
  const userId = seed.users[0].id
  const uuid = (n) => `9a1d0000-0000-4000-8000-${String(n).padStart(12, '0')}`
  const photos = shapes.map(([width, height], i) => ({ id: uuid(i + 1), session_id: seed.sessions[0], width, height, format: 'jpg',
    original_filename: `IMG_${String(i + 1).padStart(4, '0')}.JPG`, file_size_bytes: 9_000_000 + i }))
  // One item whose thumbnail is not in the storage, and one without a size.
  photos.push({ id: uuid(90), session_id: seed.sessions[0], width: 6000, height: 4000, format: 'cr3', original_filename: 'IMG_BROKEN.CR3' })
  photos.push({ id: uuid(91), session_id: seed.sessions[0], format: 'jpg', original_filename: 'IMG_NOSIZE.JPG' })
  await call(base, 'POST', '/__test/seed', { photos })
  const big = await call(base, 'POST', '/__test/seed', {
    sessions: [{ user: 'grid@example.test', name: 'Grand mariage', shoot_date: '2025-05-01' }],
  })
  await call(base, 'POST', '/__test/seed', { photos: Array.from({ length: 800 }, (_, i) => ({ id: uuid(1001 + i), session_id: big.sessions[0],
    width: i % 3 ? 6000 : 4000, height: i % 3 ? 4000 : 6000, format: 'jpg', original_filename: `DSC_${i}.JPG` })) })
  for (const [i, [w, h]] of shapes.entries()) {
    await s3Put(root, s3.endpoint, BUCKET, `${userId}/${uuid(i + 1)}/v1/thumb.jpg`, thumbs.get(`${w}x${h}`))
  }
  await s3Put(root, s3.endpoint, BUCKET, `${userId}/${uuid(91)}/v1/thumb.jpg`, thumbs.get('6000x4000'))

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1440, height: 900 } })
  await page.goto(origin + '/')
  await page.click('[data-test="session-row"]')
  await page.waitForFunction((n) => document.querySelectorAll('[data-test="photo-cell"]').length === n, photos.length)
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="cell-img"].loaded')].length >= 6, null, { timeout: 15000 })
    .catch(() => {})

  // Cells grouped by their top edge; every row but the last fills the grid.
  const rows = () => page.evaluate(() => {
    const grid = document.querySelector('[data-test="photo-grid"]').getBoundingClientRect()
    const byTop = new Map()
    for (const el of document.querySelectorAll('[data-test="photo-cell"]')) {
      const r = el.getBoundingClientRect()
      const key = Math.round(r.top * 10)
      if (!byTop.has(key)) byTop.set(key, [])
      byTop.get(key).push({ left: r.left, width: r.width, height: r.height })
    }
    const out = [...byTop.entries()].sort((a, b) => a[0] - b[0]).map(([, cells]) => {
      cells.sort((a, b) => a.left - b.left)
      return { n: cells.length, height: cells[0].height, span: cells.reduce((s, c) => s + c.width, 0) + 4 * (cells.length - 1),
        start: cells[0].left - grid.left }
    })
    return { width: grid.width, rows: out }
  })
  const closedRowsFill = (r) => r.rows.slice(0, -1).every((row) => Math.abs(row.span - r.width) <= 0.5 && Math.abs(row.start) <= 0.5)
  let laid = await rows()
  check('the justified rows span the grid width within 0.5 px (widths plus 4 px gaps)', laid.rows.length >= 3 && closedRowsFill(laid),
    JSON.stringify(laid))
  check('every closed row is at most the density high, the last at it', laid.rows.slice(0, -1).every((r) => r.height <= 150.01) &&
    Math.abs(laid.rows.at(-1).height - 150) < 0.01, JSON.stringify(laid.rows.map((r) => r.height)))
  const loadedThumbs = await page.$$eval('[data-test="cell-img"].loaded', (imgs) => imgs.filter((i) => i.naturalWidth > 0).length)
  check('thumbnails load from the managed storage through signed addresses', loadedThumbs >= 6, String(loadedThumbs))
  await page.screenshot({ path: join(artefacts, 'grid-browser.png') })

  await page.$eval('[data-test="density"]', (el) => {
    el.value = '90'
    el.dispatchEvent(new Event('input', { bubbles: true }))
  })
  await page.waitForFunction(() => document.querySelector('[data-test="photo-cell"]').getBoundingClientRect().height <= 90.01)
  const at90 = await rows()
  check('density 150 → 90 lays the rows out again, lower and fuller', at90.rows.length < laid.rows.length && closedRowsFill(at90) &&
    at90.rows.slice(0, -1).every((r) => r.height <= 90.01), JSON.stringify(at90))

  await page.setViewportSize({ width: 1100, height: 900 })
  await page.waitForFunction((w) => document.querySelector('[data-test="photo-grid"]').getBoundingClientRect().width !== w, laid.width)
  await page.waitForTimeout(100)
  const narrower = await rows()
  check('a narrower window lays the rows out again to its width', narrower.width < at90.width && closedRowsFill(narrower), JSON.stringify(narrower))

  const broken = await page.$eval(`[data-id="${uuid(90)}"]`, (el) => ({
    format: el.querySelector('[data-test="cell-format"]')?.textContent, loaded: !!el.querySelector('[data-test="cell-img"].loaded'),
  }))
  check('a thumbnail the storage does not hold keeps the format placeholder', broken.format === 'CR3' && !broken.loaded, JSON.stringify(broken))

  await page.click('[data-test="layout-uniform"]')
  const squares = await page.$$eval('[data-test="photo-cell"]', (els) => els.slice(0, 12).map((e) => {
    const r = e.getBoundingClientRect()
    return [r.width, r.height]
  }))
  check('the uniform grid: square cells of at least the density', squares.every(([w, h]) => Math.abs(w - h) < 0.5 && w >= 90),
    JSON.stringify(squares))
  const cell = page.locator(`[data-id="${uuid(1)}"]`)
  await cell.click()
  await page.locator(`[data-id="${uuid(4)}"]`).click({ modifiers: ['Shift'] })
  const selected = await page.$$eval('[data-test="photo-cell"].selected', (els) => els.map((e) => e.dataset.id))
  check('a click then a Shift-click select the range', selected.length === 4 && selected[0] === uuid(1), JSON.stringify(selected))
  await page.screenshot({ path: join(artefacts, 'grid-browser-uniform.png') })

  // A large session: every cell is in the page, thumbnails are handed out near the view only.
  await page.click('[data-test="layout-justified"]')
  await page.click('[data-test="session-row"] >> text=Grand mariage')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="photo-cell"]').length === 800)
  const far = () => page.evaluate(() => {
    const cells = [...document.querySelectorAll('[data-test="photo-cell"]')]
    const area = document.querySelector('[data-test="library-scroll"]').getBoundingClientRect()
    const below = cells.filter((c) => c.getBoundingClientRect().top > area.bottom + 2000)
    return { below: below.length, withImage: below.filter((c) => c.querySelector('[data-test="cell-img"]')).length }
  })
  const before = await far()
  check('800 cells in the page, none far below the view handed its thumbnail', before.below > 100 && before.withImage === 0,
    JSON.stringify(before))
  await page.$eval('[data-test="library-scroll"]', (el) => (el.scrollTop = el.scrollHeight))
  const last = `[data-id="${uuid(1800)}"] [data-test="cell-img"]`
  check('scrolled to the end, the last cells have their thumbnail', await page.waitForSelector(last, { timeout: 5000 }).then(() => true, () => false))

  // Cells far from the view skip their contents; the selection is marked on
  // every cell; a sort or a density change places every cell anew (the
  // cells out of sight in the frames after the first).
  await page.$eval('[data-test="library-scroll"]', (el) => (el.scrollTop = 0))
  await page.waitForTimeout(150)
  const drawn = () => page.evaluate(() => {
    const area = document.querySelector('[data-test="library-scroll"]').getBoundingClientRect()
    const cells = [...document.querySelectorAll('[data-test="photo-cell"]')]
    const inView = cells.filter((c) => {
      const r = c.getBoundingClientRect()
      return r.bottom > area.top && r.top < area.bottom
    })
    const far = cells.filter((c) => c.getBoundingClientRect().top > area.bottom + 2000)
    const ring = (c) => getComputedStyle(c.querySelector('.ring')).visibility
    return { inView: inView.length, inViewDrawn: inView.filter((c) => getComputedStyle(c).contentVisibility === 'visible').length,
      far: far.length, farDrawn: far.filter((c) => getComputedStyle(c).contentVisibility === 'visible').length,
      selected: cells.filter((c) => c.classList.contains('selected')).length, ringsInView: inView.filter((c) => ring(c) === 'visible').length }
  })
  const shown = await drawn()
  check('the cells in view are drawn, those far below skip their contents', shown.inView > 20 && shown.inViewDrawn === shown.inView &&
    shown.far > 100 && shown.farDrawn === 0, JSON.stringify(shown))
  await page.keyboard.press('Control+a')
  await page.waitForTimeout(100)
  const all = await drawn()
  check('Ctrl+A marks all 800 cells, the rings in view show', all.selected === 800 && all.ringsInView === all.inView, JSON.stringify(all))
  await page.click('[data-test="photo-sort"]')
  await page.click('[data-test="photo-sort-entry"][data-key="name-desc"]')
  await page.waitForTimeout(400)
  const sorted = await rows()
  const firstId = await page.$eval('[data-test="photo-cell"]', () => {
    const cells = [...document.querySelectorAll('[data-test="photo-cell"]')]
    const top = Math.min(...cells.map((c) => c.getBoundingClientRect().top))
    const row = cells.filter((c) => Math.abs(c.getBoundingClientRect().top - top) < 0.5)
    return row.sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left)[0].dataset.id
  })
  const afterSort = await drawn()
  check('a name sort (Z → A) places all 800 cells: the rows fill the width, DSC_799 first, the selection kept',
    closedRowsFill(sorted) && firstId === uuid(1800) && afterSort.selected === 800 && afterSort.inViewDrawn === afterSort.inView,
    JSON.stringify({ firstId, rows: sorted.rows.length, afterSort }))
  await page.$eval('[data-test="density"]', (el) => {
    el.value = '200'
    el.dispatchEvent(new Event('input', { bubbles: true }))
  })
  await page.waitForTimeout(400)
  const coarser = await rows()
  check('density 90 → 200 on 800 cells lays every row out again', coarser.rows.length > sorted.rows.length && closedRowsFill(coarser) &&
    coarser.rows.slice(0, -1).every((r) => r.height <= 200.01), JSON.stringify({ before: sorted.rows.length, after: coarser.rows.length,
      wrong: coarser.rows.slice(0, -1).filter((r) => Math.abs(r.span - coarser.width) > 0.5 || r.height > 200.01).slice(0, 4) }))
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
