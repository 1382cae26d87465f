// The photo grid at 1,000 and 5,000 items in Debian's chromium at 1600 × 1000,
// against a static page of the same boxes and images: opening, density
// changes, scrolling, selection and sort; then the loupe on the largest
// session (opening, 200 steps, thumbnails fetched) against a static page
// swapping the same previews. Run through bench/grid/run.sh.
//   node bench/grid/grid-bench.mjs THUMBS_DIR CACHE_DIR [BUILD_DIR] [PREVIEWS_DIR]
import { spawnSync } from 'node:child_process'
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { call, findChromium, launchChromium, s3Put, servePage, startS3rver, startStandin } from '../../frontend/tests/e2e/support.mjs'
import { profiled, summaryText, traced } from './trace.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const root = resolve(here, '../..')
const [thumbsDir, cache, buildArg, previewsDir] = process.argv.slice(2)
const build = resolve(buildArg ?? join(root, 'build'))
const BUCKET = 'grid-bench'
const USER = 'b0000000-0000-4000-8000-00000000beef'
const SIZES = (process.env.BENCH_SIZES ?? '1000,5000').split(',').map(Number)
const RUNS = 3
const LOUPE_STEPS = 200
// BENCH_PARTS picks what runs: grid, loupe, inspector, desktop (all by default).
const PARTS = new Set((process.env.BENCH_PARTS ?? 'grid,loupe,inspector,desktop').split(','))
// BENCH_TRACE=1: the grid's interactions once more under a performance
// trace, each with its main thread's time by phase; BENCH_TRACE=js: under
// the script profiler instead, each with its heaviest functions.
const TRACE = Boolean(process.env.BENCH_TRACE)
const measure = readFileSync(join(here, 'measure.js'), 'utf8')

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)]
const ms = (v) => `${v.toFixed(0)} ms`
const line = (name, value, ref, goal) =>
  console.log(`${name.padEnd(34)} ${value.padStart(10)}${ref ? `   reference ${ref.padStart(8)}` : ''}${goal ? `   ${goal}` : ''}`)

// Thumbnails (name WxH.jpg: the original's size) reused under many ids.
const thumbs = readdirSync(thumbsDir).filter((f) => /^\d+x\d+_\d+\.jpg$/.test(f)).sort()
if (thumbs.length === 0) throw new Error(`no thumbnails in ${thumbsDir}`)
const uuid = (n) => `b0000000-0000-4000-8000-${String(n).padStart(12, '0')}`
// Each session has its own ids (and objects), with the same thumbnails.
const idIn = (session, it) => (session === 0 ? it.id : it.id.replace(/^b0/, 'b1'))
const items = Array.from({ length: Math.max(...SIZES) }, (_, i) => {
  const t = thumbs[i % thumbs.length]
  const [w, h] = t.split('_')[0].split('x').map(Number)
  return { id: uuid(i + 1), thumb: t, width: w, height: h, name: `IMG_${String(7919 * (i + 1) % 100000).padStart(5, '0')}.JPG` }
})

// The managed storage: every item's thumb.jpg, uploaded once and kept in the cache.
const s3dir = join(cache, 's3')
const uploaded = join(cache, `uploaded-${items.length}`)
mkdirSync(s3dir, { recursive: true })
const s3 = await startS3rver(root, s3dir, BUCKET)
const { standin, base, data } = await startStandin(join(root, 'webservice/dist/main.js'), 'vantel-grid-bench-',
  ['--s3-endpoint', s3.endpoint, '--s3-bucket', BUCKET], { VANTEL2_S3_ACCESS_KEY: 'S3RVER', VANTEL2_S3_SECRET_KEY: 'S3RVER' })
const page0 = await servePage(resolve(root, 'frontend/dist'), base)
const cleanup = () => {
  page0.server.close()
  standin.kill('SIGTERM')
  s3.child.kill('SIGTERM')
  rmSync(data, { recursive: true, force: true })
}
try {
  if (!existsSync(uploaded)) {
    console.log(`uploading ${items.length} thumbnails to s3rver (once)…`)
    const bodies = new Map(thumbs.map((t) => [t, readFileSync(join(thumbsDir, t))]))
    for (let i = 0; i < items.length; i += 16) {
      await Promise.all(items.slice(i, i + 16).map((it) => s3Put(root, s3.endpoint, BUCKET, `${USER}/${it.id}/v1/thumb.jpg`, bodies.get(it.thumb))))
    }
    writeFileSync(uploaded, '')
  }
  const seeded = await call(base, 'POST', '/__test/seed', {
    users: [{ id: USER, email: 'bench@example.test', password: 'pw-bench', name: 'Banc' }],
    sessions: SIZES.map((n) => ({ user: 'bench@example.test', name: `Banc ${n}`, shoot_date: '2025-06-14' })),
  })
  const token = seeded.users[0].token
  // A session of one item, opened first in the loupe, so the large one then
  // opens straight in the loupe (the view mode stays) and the thumbnails it
  // fetches are the strip's.
  const small = (await call(base, 'POST', '/__test/seed', { sessions: [{ user: 'bench@example.test', name: 'Banc loupe', shoot_date: '2025-01-01' }] })).sessions[0]
  await call(base, 'POST', '/__test/seed', { photos: [{ id: uuid(99999), session_id: small, width: 3000, height: 2000, original_filename: 'A.JPG' }] })
  for (const [k, n] of SIZES.entries()) {
    const photos = items.slice(0, n).map((it, i) => ({ id: idIn(k, it), session_id: seeded.sessions[k], width: it.width,
      height: it.height, original_filename: it.name, file_size_bytes: 8_000_000 + i, position: i }))
    await call(base, 'POST', '/__test/seed', { photos })
  }
  // The larger session's objects: the same bodies under its ids, uploaded once.
  const copied = join(cache, `copied-${items.length}`)
  if (!existsSync(copied)) {
    const bodies = new Map(thumbs.map((t) => [t, readFileSync(join(thumbsDir, t))]))
    for (let i = 0; i < items.length; i += 16) {
      await Promise.all(items.slice(i, i + 16).map((it) =>
        s3Put(root, s3.endpoint, BUCKET, `${USER}/${idIn(1, it)}/v1/thumb.jpg`, bodies.get(it.thumb))))
    }
    writeFileSync(copied, '')
  }

  const browser = await launchChromium(findChromium())
  const viewport = { width: 1600, height: 1000 }
  const staticServer = http.createServer()
  let staticHtml = ''
  staticServer.on('request', (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(staticHtml)
  })
  await new Promise((ok) => staticServer.listen(0, '127.0.0.1', ok))
  const staticUrl = `http://127.0.0.1:${staticServer.address().port}/`

  async function appPage(origin = page0.origin) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport })
    await context.addInitScript((t) => localStorage.setItem('vantel2-token', t), token)
    const page = await context.newPage()
    const fetched = new Set()
    page.on('request', (r) => r.url().includes('/files/') && fetched.add(r.url()))
    await page.goto(origin + '/')
    await page.waitForSelector('[data-test="session-row"]')
    await page.evaluate(measure)
    return { context, page, fetched }
  }

  // The grid's interactions once more, each under a trace (slower by the tracing itself).
  async function traceGrid(n) {
    const { context, page } = await appPage()
    await page.evaluate(([name, count]) => window.__bench.openSession(name, count), [`Banc ${n}`, n])
    const steps = [
      ['density 150 → 90', () => window.__bench.density(90)],
      ['density 90 → 280', () => window.__bench.density(280)],
      ['density 280 → 150', () => window.__bench.density(150)],
      ['click', () => window.__bench.click(0)],
      ['Shift-click across the list', () => window.__bench.click(-1, { shiftKey: true })],
      ['click', () => window.__bench.click(0)],
      ['Ctrl+A from one', () => window.__bench.selectAll()],
      ['name sort', () => window.__bench.sort('name-asc')],
      ['scroll 4000 px/s (p95 frame)', () => window.__bench.scroll('[data-test="library-scroll"]', 4000, 3).then((r) => r.p95)],
    ]
    console.log(`traced, ${n} items:`)
    for (const [name, fn] of steps) {
      if (process.env.BENCH_TRACE === 'js') {
        const { result, text } = await profiled(page, () => page.evaluate(fn))
        console.log(`  ${name}: ${ms(result)}\n${text}`)
        continue
      }
      const { result, summary } = await traced(page, () => page.evaluate(fn))
      console.log(`  ${name}: ${ms(result)}\n${summaryText(summary)}`)
    }
    await context.close()
  }

  console.log(`chromium ${viewport.width} × ${viewport.height}, median of ${RUNS} runs`)
  for (const n of PARTS.has('grid') ? SIZES : []) {
    console.log(`\n== ${n} items`)
    const opens = []
    let boxes = null
    let frameBox = null
    for (let r = 0; r < RUNS; r++) {
      const { context, page, fetched } = await appPage()
      opens.push(await page.evaluate(([name, count]) => window.__bench.openSession(name, count), [`Banc ${n}`, n]))
      if (r === 0) {
        boxes = await page.evaluate(() => window.__bench.boxes())
        frameBox = await page.evaluate(() => window.__bench.frameOf())
        console.log(`thumbnails requested once open: ${fetched.size} of ${n}`)
      }
      await context.close()
    }
    // The static page: the same boxes and images in a scroll area of the same size.
    const height = Math.max(...boxes.map((b) => b[1] + b[3]))
    staticHtml = `<!doctype html><meta charset="utf-8"><style>body{margin:0;background:#1c1a18}
#area{position:absolute;left:0;top:0;width:${frameBox.width}px;height:${frameBox.height}px;overflow:auto}
#grid{position:relative;margin:${frameBox.top}px 0 0 ${frameBox.left}px;height:${height}px}
.box{position:absolute;overflow:hidden;background:#2a2724;border-radius:2px}
.box img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}</style>
<div id="area"><div id="grid">${boxes.map(([l, t, w, h, src]) => `<div class="box" style="left:${l}px;top:${t}px;width:${w}px;height:${h}px"><img loading="lazy" decoding="async" alt="" src="${src}"></div>`).join('')}</div></div>`
    const statics = []
    let staticScroll = null
    for (let r = 0; r < RUNS; r++) {
      const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport })
      const page = await context.newPage()
      await page.addInitScript(measure)
      await page.goto(staticUrl, { waitUntil: 'commit' })
      statics.push(await page.evaluate((count) => window.__bench.staticReady(count), n))
      if (r === 0) staticScroll = await page.evaluate(() => window.__bench.scroll('#area', 4000, 3))
      await context.close()
    }
    const open = median(opens)
    const ref = median(statics)
    line('open (cells in, first rows painted)', ms(open), ms(ref), `ratio ${(open / ref).toFixed(2)} (goal ≤ 2${n === 5000 ? ', ≤ 1500 ms' : ''})`)

    const { context, page, fetched } = await appPage()
    await page.evaluate(([name, count]) => window.__bench.openSession(name, count), [`Banc ${n}`, n])
    const d90 = await page.evaluate(() => window.__bench.density(90))
    const d280 = await page.evaluate(() => window.__bench.density(280))
    const d150 = await page.evaluate(() => window.__bench.density(150))
    line('density 150 → 90 (next frame)', ms(d90), '', 'goal ≤ 150 ms')
    line('density 90 → 280 (next frame)', ms(d280), '', 'goal ≤ 150 ms')
    line('density 280 → 150 (next frame)', ms(d150), '', 'goal ≤ 150 ms')
    const before = fetched.size
    const sc = await page.evaluate(() => window.__bench.scroll('[data-test="library-scroll"]', 4000, 3))
    line('scroll 4000 px/s, p95 frame', `${sc.p95.toFixed(1)} ms`, `${staticScroll.p95.toFixed(1)} ms`,
      `ratio ${(sc.p95 / Math.max(staticScroll.p95, 0.1)).toFixed(2)} (goal ≤ 1.5); ${sc.frames} frames to ${sc.reached} px`)
    console.log(`thumbnails requested: ${before} before the scroll, ${fetched.size} after it, of ${n}`)
    await page.evaluate(() => document.querySelector('[data-test="library-scroll"]').scrollTop = 0)
    const click = await page.evaluate(() => window.__bench.click(0))
    const shift = await page.evaluate(() => window.__bench.click(-1, { shiftKey: true }))
    const shiftCount = await page.evaluate(() => window.__bench.selected())
    await page.evaluate(() => window.__bench.click(0))
    const all = await page.evaluate(() => window.__bench.selectAll())
    const allCount = await page.evaluate(() => window.__bench.selected())
    const sort = await page.evaluate(() => window.__bench.sort('name-asc'))
    line('click (next frame)', ms(click), '', 'goal ≤ 100 ms')
    line(`Shift-click across the list (${shiftCount})`, ms(shift), '', 'goal ≤ 100 ms')
    line(`Ctrl+A from one (${allCount})`, ms(all), '', 'goal ≤ 100 ms')
    line('name sort', ms(sort), '', 'goal ≤ 100 ms')
    await context.close()
    if (TRACE) await traceGrid(n)
  }

  // The loupe on the largest session: previews of the items it steps through.
  const nLoupe = Math.max(...SIZES)
  const kLoupe = SIZES.indexOf(nLoupe)
  const withPreviews = previewsDir && existsSync(previewsDir)
  if ((PARTS.has('loupe') || PARTS.has('inspector')) && withPreviews) {
    const marker = join(cache, `previews-${nLoupe}-${LOUPE_STEPS}`)
    if (!existsSync(marker)) {
      console.log(`\nuploading ${LOUPE_STEPS + 1} previews to s3rver (once)…`)
      const bodies = new Map(thumbs.map((t) => [t, readFileSync(join(previewsDir, t))]))
      for (const it of items.slice(0, LOUPE_STEPS + 1)) {
        await s3Put(root, s3.endpoint, BUCKET, `${USER}/${idIn(kLoupe, it)}/v1/preview.jpg`, bodies.get(it.thumb))
      }
      writeFileSync(marker, '')
    }
  }
  /** One page of `origin` showing the largest session straight in the loupe (the small session opened first in the loupe). */
  async function loupePage(origin) {
    const opened = await appPage(origin)
    await opened.page.click('[data-test="session-row"]:has-text("Banc loupe")')
    await opened.page.waitForSelector('[data-test="photo-cell"]')
    await opened.page.evaluate(() => window.__bench.enterLoupe())
    await opened.page.waitForSelector('[data-test="loupe"]')
    opened.fetched.clear()
    const open = await opened.page.evaluate((name) => window.__bench.openInLoupe(name), `Banc ${nLoupe}`)
    return { ...opened, open }
  }
  if (PARTS.has('loupe') && withPreviews) {
    const signed = (await call(base, 'GET', `/api/photos/session/${seeded.sessions[kLoupe]}/urls`, undefined, token)).urls
    const order = items.slice(0, nLoupe).map((it) => signed[idIn(kLoupe, it)])
    const previewUrls = order.slice(0, LOUPE_STEPS + 1).map((u) => u.previewUrl)
    const thumbUrls = order.map((u) => u.thumbUrl)
    const thumbsOf = (set) => [...set].filter((u) => u.includes('/thumb.jpg')).length
    const app = { open: [], med: [], p95: [], fetched: [], handed: [] }
    const ref = { open: [], med: [], p95: [], fetched: [] }
    let stage = null
    for (let r = 0; r < RUNS; r++) {
      const { context, page, fetched, open } = await loupePage(page0.origin)
      app.open.push(open)
      const steps = await page.evaluate((n) => window.__bench.loupeSteps(n), LOUPE_STEPS)
      app.med.push(median(steps))
      app.p95.push(p95(steps))
      app.fetched.push(thumbsOf(fetched))
      if (process.env.BENCH_DEBUG) console.log('run', r, 'fetched', thumbsOf(fetched), 'of', fetched.size, await page.evaluate(() => {
        const strip = document.querySelector('[data-test="filmstrip"]')
        const imgs = [...strip.querySelectorAll('img')]
        return { scroll: strip.scrollLeft, imgs: imgs.length, loaded: imgs.filter((i) => i.complete && i.naturalWidth > 0).length, sample: imgs[5]?.src.slice(0, 140) }
      }))
      const state = await page.evaluate(() => window.__bench.loupeState())
      app.handed.push(state.handed)
      stage = state.stage
      await context.close()
    }
    staticHtml = '<!doctype html><meta charset="utf-8"><body style="margin:0;background:#1c1a18">'
    for (let r = 0; r < RUNS; r++) {
      const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport })
      const page = await context.newPage()
      const fetched = new Set()
      page.on('request', (q) => q.url().includes('/files/') && fetched.add(q.url()))
      await page.addInitScript(measure)
      await page.goto(staticUrl)
      ref.open.push(await page.evaluate(([p, t, s]) => window.__bench.staticLoupe(p, t, s), [previewUrls, thumbUrls, stage]))
      const steps = await page.evaluate(([p, n]) => window.__bench.staticSteps(p, n), [previewUrls, LOUPE_STEPS])
      ref.med.push(median(steps))
      ref.p95.push(p95(steps))
      ref.fetched.push(thumbsOf(fetched))
      await context.close()
    }
    const ratio = (a, b) => `ratio ${(median(a) / Math.max(median(b), 0.1)).toFixed(2)}`
    console.log(`\n== loupe, ${nLoupe} items, ${LOUPE_STEPS} steps (signed previews)`)
    line('open (session shown in the loupe)', ms(median(app.open)), ms(median(ref.open)), `${ratio(app.open, ref.open)} (goal ≤ 1.5)`)
    line('key to new preview, median', ms(median(app.med)), ms(median(ref.med)), `${ratio(app.med, ref.med)} (goal ≤ 1.5)`)
    line('key to new preview, p95', ms(median(app.p95)), ms(median(ref.p95)), `${ratio(app.p95, ref.p95)} (goal ≤ 1.5)`)
    line('thumbnails fetched', String(median(app.fetched)), String(median(ref.fetched)),
      `${ratio(app.fetched, ref.fetched)}; ${median(app.handed)} of ${nLoupe} handed out`)
  } else if (PARTS.has('loupe')) {
    console.log('\n(loupe skipped: no previews folder given)')
  }

  // The inspector following the loupe: the same 200 steps, each until both
  // the loupe's and the inspector's previews have loaded, against the loupe
  // alone (the interface built with an empty column of the same width in
  // the inspector's place).
  if (PARTS.has('inspector') && withPreviews) {
    const alone = join(cache, 'dist-no-inspector')
    const built = spawnSync(process.execPath, [join(here, 'build-no-inspector.mjs'), alone], { stdio: 'inherit' })
    if (built.status !== 0) throw new Error('the interface without the inspector could not be built')
    const pageAlone = await servePage(alone, base)
    const followed = { med: [], p95: [], open: [] }
    const single = { med: [], p95: [], open: [] }
    let shown = ''
    try {
      for (let r = 0; r < RUNS; r++) {
        for (const [origin, into, fn] of [[pageAlone.origin, single, 'loupeSteps'], [page0.origin, followed, 'loupeStepsFollowed']]) {
          const { context, page, open } = await loupePage(origin)
          into.open.push(open)
          const steps = await page.evaluate(([f, n]) => window.__bench[f](n), [fn, LOUPE_STEPS])
          into.med.push(median(steps))
          into.p95.push(p95(steps))
          if (fn === 'loupeStepsFollowed') shown = await page.evaluate(() => document.querySelector('[data-test="insp-head"]')?.textContent ?? '')
          await context.close()
        }
      }
    } finally {
      pageAlone.server.close()
    }
    const ratio = (a, b) => `ratio ${(median(a) / Math.max(median(b), 0.1)).toFixed(2)}`
    const last = items[LOUPE_STEPS % nLoupe].name
    console.log(`\n== the inspector following the loupe, ${nLoupe} items, ${LOUPE_STEPS} steps (signed previews)`)
    line('open in the loupe', ms(median(followed.open)), ms(median(single.open)), `${ratio(followed.open, single.open)} (loupe alone as reference)`)
    line('key to both previews, median', ms(median(followed.med)), ms(median(single.med)), `${ratio(followed.med, single.med)} (goal ≤ 1.3)`)
    line('key to both previews, p95', ms(median(followed.p95)), ms(median(single.p95)), `${ratio(followed.p95, single.p95)} (goal ≤ 1.3)`)
    console.log(`the inspector ends on ${shown} (the loupe's item after ${LOUPE_STEPS} steps: ${last})`)
  }
  await browser.close()
  staticServer.close()

  // The same in the desktop window, local thumbnails (figures only).
  const exe = join(build, 'vantel2')
  if (PARTS.has('desktop') && existsSync(exe)) {
    const desk = join(cache, 'desktop')
    const library = join(desk, 'home/Pictures/VantelLibrary')
    rmSync(desk, { recursive: true, force: true })
    for (const [k, n] of SIZES.entries()) {
      for (const it of items.slice(0, n)) {
        const id = idIn(k, it)
        mkdirSync(join(library, id), { recursive: true })
        linkSync(join(thumbsDir, it.thumb), join(library, id, 'thumb.jpg'))
      }
    }
    // The loupe's previews, local this time.
    const nLoupe = Math.max(...SIZES)
    const kLoupe = SIZES.indexOf(nLoupe)
    const folderOf = (it) => join(library, idIn(kLoupe, it))
    let loupe = null
    if (previewsDir && existsSync(previewsDir)) {
      for (const it of items.slice(0, LOUPE_STEPS + 1)) linkSync(join(previewsDir, it.thumb), join(folderOf(it), 'preview.jpg'))
      loupe = { session: `Banc ${nLoupe}`, n: nLoupe, steps: LOUPE_STEPS,
        previews: items.slice(0, LOUPE_STEPS + 1).map((it) => join(folderOf(it), 'preview.jpg')),
        thumbs: items.slice(0, nLoupe).map((it) => join(folderOf(it), 'thumb.jpg')) }
    }
    console.log('\n== desktop window (local thumbnails; figures only)')
    // The settings go through a file: the loupe's paths are too long for an argument.
    const settings = join(desk, 'bench.json')
    writeFileSync(settings, JSON.stringify({ base, ca: join(root, 'webservice/certs/ca.pem'), token, dir: desk, sizes: SIZES, runs: RUNS, loupe }))
    const r = spawnSync('dbus-run-session', ['--', 'python3', join(here, 'desktop-bench.py'), exe, settings], { stdio: ['ignore', 'inherit', 'pipe'], timeout: 900_000, maxBuffer: 64 * 1024 * 1024 })
    if (r.status !== 0) {
      console.log(`desktop window run failed (${r.status ?? r.signal ?? r.error}): ${String(r.stderr ?? '').split('\n')
        .filter((l) => !/dbus|SpiRegistry|atspi/.test(l)).slice(-8).join('\n')}`)
    }
  } else {
    console.log(`\n(desktop window skipped: ${PARTS.has('desktop') ? `${exe} not built` : 'not in BENCH_PARTS'})`)
  }
} finally {
  cleanup()
}
