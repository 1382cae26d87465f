// Benchmark, run by hand: dragging in a 3,000-item section of the delivery
// page (Debian's chromium, the built interface against the stand-in), as a
// ratio to the same drag over a static copy of the same cells (no script).
// For every pointermove it measures the time from the event to the end of
// the next frame (a task posted from that frame's animation callback), and
// it records the long tasks (over 50 ms) during the drag.
//   Goals: p95 ratio <= 1.5 (a move must not redraw every cell); no long task.
//   node bench/delivery-page.mjs        (after npm run build in frontend/ and webservice/)
import { existsSync, rmSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { findChromium, launchChromium, servePage, startStandin } from '../frontend/tests/e2e/support.mjs'

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '..')
const dist = join(root, 'frontend/dist')
const main = join(root, 'webservice/dist/main.js')
const ITEMS = 3000
const DRAG_MS = 2000
const STEPS = 120

const browserPath = findChromium()
if (!browserPath || !existsSync(main) || !existsSync(join(dist, 'index.html'))) {
  console.error('delivery-page bench: chromium, webservice/dist or frontend/dist missing')
  process.exit(1)
}

const { standin, base, data } = await startStandin(main, 'vantel-bench-delivery-')
const { server, origin } = await servePage(dist, base)
const browser = await launchChromium(browserPath)
const post = (path, body) => fetch(`${base}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  .then((r) => r.json())

// Counts every pointermove's time to the end of the next frame, and the long tasks.
function installProbe() {
  window.__bench = { samples: [], longTasks: [] }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push(e.duration)
  }).observe({ type: 'longtask' })
  window.addEventListener('pointermove', () => {
    const t0 = performance.now()
    requestAnimationFrame(() => {
      const ch = new MessageChannel()
      ch.port1.onmessage = () => window.__bench.samples.push(performance.now() - t0)
      ch.port2.postMessage(0)
    })
  }, { capture: true })
}

async function drag(page, from, to) {
  await page.evaluate(installProbe)
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  const t0 = Date.now()
  for (let i = 1; i <= STEPS; i++) {
    const f = i / STEPS
    // A zigzag over the rows, so the target changes often.
    await page.mouse.move(from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f + (i % 2 ? 40 : -40))
    const wait = t0 + (DRAG_MS * i) / STEPS - Date.now()
    if (wait > 0) await page.waitForTimeout(wait)
  }
  const result = await page.evaluate(() => new Promise((ok) => setTimeout(() => ok(window.__bench), 200)))
  await page.mouse.up()
  return result
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)] : NaN
}
const f1 = (n) => n.toFixed(1).padStart(6)

try {
  const email = 'bench@example.test'
  const seed = await post('/__test/seed', {
    users: [{ email, password: 'pw-bench', slug: 'bench' }],
    sessions: [{ user: email, name: 'Grand mariage' }],
  })
  const token = seed.users[0].token
  const media = await post('/__test/seed', {
    photos: Array.from({ length: ITEMS }, (_, i) => ({ session_id: seed.sessions[0], original_filename: `IMG_${i}.JPG`, position: i })),
    deliveries: [{ user: email, name: 'Galerie', session_id: seed.sessions[0], slug: 'galerie' }],
  })
  await post('/__test/seed', { sections: [{ delivery_id: media.deliveries[0], name: 'Tout', photo_ids: media.photos }] })

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1400, height: 900 }, locale: 'fr-FR' })
  await context.addInitScript((t) => localStorage.setItem('vantel2-token', t), token)
  const page = await context.newPage()
  await page.goto(origin + '/')
  await page.click('[data-test="rail-deliveries"]')
  await page.click('[data-test="delivery-card"]')
  await page.waitForFunction((n) => document.querySelectorAll('[data-test="section-cell"]').length === n, ITEMS, { timeout: 60_000 })
  await page.waitForTimeout(2000)
  const cells = await page.$$eval('[data-test="section-cell"]', (els) => els.slice(0, 60).map((e) => {
    const b = e.getBoundingClientRect()
    return { x: b.left + b.width / 2, y: b.top + b.height / 2, visible: b.bottom < innerHeight }
  }))
  const shown = cells.filter((c) => c.visible)
  const from = shown[0]
  const to = shown[shown.length - 1]

  const live = await drag(page, from, to)
  await page.waitForTimeout(1000)

  // The same cells, frozen: the page's markup and styles without its script.
  const html = await page.evaluate(() => {
    const copy = document.documentElement.cloneNode(true)
    copy.querySelectorAll('script').forEach((s) => s.remove())
    copy.querySelectorAll('[data-test="drag-ghost"], [data-test="insert-bar"]').forEach((s) => s.remove())
    return copy.outerHTML
  })
  const frozen = await context.newPage()
  await frozen.setViewportSize({ width: 1400, height: 900 })
  await frozen.goto(origin + '/config.json')
  await frozen.setContent(html.replace('<head>', `<head><base href="${origin}/">`), { waitUntil: 'load' })
  await frozen.waitForTimeout(1000)
  const staticRun = await drag(frozen, from, to)

  const p95Live = pct(live.samples, 95)
  const p95Static = pct(staticRun.samples, 95)
  const long = live.longTasks.filter((d) => d > 50)
  const staticLong = staticRun.longTasks.filter((d) => d > 50)
  const most = (xs) => (xs.length ? ` (max ${Math.max(...xs).toFixed(0)} ms)` : '')
  console.log(`delivery page, ${ITEMS}-item section, ${DRAG_MS / 1000} s drag, ${STEPS} moves (chromium ${browser.version()})`)
  console.log(`  drag over the page   p50 ${f1(pct(live.samples, 50))} ms  p95 ${f1(p95Live)} ms  max ${f1(Math.max(...live.samples))} ms  (${live.samples.length} moves)`)
  console.log(`  drag over static     p50 ${f1(pct(staticRun.samples, 50))} ms  p95 ${f1(p95Static)} ms  max ${f1(Math.max(...staticRun.samples))} ms  (${staticRun.samples.length} moves)`)
  console.log(`  ratio p95 page/static ${(p95Live / p95Static).toFixed(2)} (goal <= 1.5)`)
  console.log(`  long tasks over 50 ms during the drag: ${long.length}${most(long)} (goal 0); over the static copy ${staticLong.length}${most(staticLong)}`)
  await context.close()
} finally {
  await browser.close()
  server.close()
  standin.kill()
  rmSync(data, { recursive: true, force: true })
}
