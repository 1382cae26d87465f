// Typing in the site editor (Debian's chromium against the stand-in): 200
// keystrokes in a hero title on a page of 20 blocks with a 300-photo gallery,
// against the same page without the gallery. The work of one keystroke is
// measured in the page with the Performance API, from the key's arrival to
// the end of the forced style and layout after the interface's update (the
// wait for the next frame is left out). Goals: the 95th percentile with the
// gallery at most 1.5 times the one without (a keystroke must not re-render
// the gallery), and no long task (over 50 ms) during the run.
//   node bench/site/typing.mjs      (after npm run build in frontend/ and webservice/)
import { spawnSync } from 'node:child_process'
import { existsSync, rmSync } from 'node:fs'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..')
// Node reads the stand-in's certificate authority only at start.
const CA = `${root}/webservice/certs/ca.pem`
if (process.env.NODE_EXTRA_CA_CERTS !== CA) {
  const again = spawnSync(process.execPath, process.argv.slice(1), { stdio: 'inherit', env: { ...process.env, NODE_EXTRA_CA_CERTS: CA } })
  process.exit(again.status ?? 1)
}
const { findChromium, launchChromium, servePage, startStandin } = await import(`${root}/frontend/tests/e2e/support.mjs`)
const dist = `${root}/frontend/dist`
const main = `${root}/webservice/dist/main.js`

const KEYS = 200
const PHOTOS = 300
const BLOCKS = 20
const GOAL_RATIO = 1.5
const LONG_TASK_MS = 50

const browserPath = findChromium()
if (!browserPath || !existsSync(main) || !existsSync(`${dist}/index.html`)) {
  console.error('typing bench: needs chromium on PATH, webservice/dist and frontend/dist (npm run build in both)')
  process.exit(2)
}

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`

/** One page: a hero, then texts, splits, spacers and contacts up to 20 blocks, the gallery third when asked. */
function documentOf(refs, withGallery) {
  const blocks = [{ id: uuid(1), type: 'hero', photo: refs[0], title: 'Atelier', subtitle: 'Photographe', height: 'large', align: 'center', overlay: 0.25,
    buttonLabel: '', buttonTarget: '' }]
  const kinds = ['text', 'split', 'spacer', 'contact']
  for (let i = 0; blocks.length < BLOCKS - 1; i++) {
    const id = uuid(100 + i)
    const kind = kinds[i % kinds.length]
    if (kind === 'text') blocks.push({ id, type: 'text', heading: `Titre ${i}`, body: 'Quelques mots sur votre travail.\nUne seconde ligne.', align: 'center', width: 'narrow' })
    else if (kind === 'split') blocks.push({ id, type: 'split', photo: refs[i % refs.length], heading: 'À propos', body: 'Une présentation.', imageSide: i % 2 ? 'left' : 'right', buttonLabel: '', buttonTarget: '' })
    else if (kind === 'spacer') blocks.push({ id, type: 'spacer', size: 'medium', line: true })
    else blocks.push({ id, type: 'contact', heading: 'Travaillons ensemble', body: 'Écrivez-moi.', showEmail: true, showPhone: true, showSocials: true, buttonLabel: "M'écrire" })
  }
  const gallery = { id: uuid(2), type: 'gallery', photos: refs, layout: 'masonry', columns: 3, gap: 'small' }
  if (withGallery) blocks.splice(2, 0, gallery)
  else blocks.splice(2, 0, { id: uuid(3), type: 'spacer', size: 'small', line: false })
  return {
    version: 1,
    identity: { siteTitle: 'Atelier', tagline: 'Photographe', email: 'atelier@example.test', phone: '', instagram: '', facebook: '' },
    design: { palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true },
    pages: [{ id: uuid(9), title: 'Accueil', slug: '', inNav: true, blocks }],
    footer: { text: '© Atelier', showSocials: true }, seo: { title: 'Atelier', description: '' },
  }
}

const COLOURS = ['#a67c52', '#6d8a96', '#8f6f8a', '#7d8a6f', '#b06a4d', '#3d4754']
const picture = (i, w, h) =>
  'data:image/svg+xml,' + encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="100%" height="100%" fill="${COLOURS[i % 6]}"/></svg>`)

const percentile = (list, p) => {
  const s = [...list].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]
}

const { standin, base, data } = await startStandin(main, 'vantel-bench-typing-')
const { server, origin } = await servePage(dist, base)
const browser = await launchChromium(browserPath)
const api = (path, init = {}) => fetch(`${base}${path}`, { ...init, headers: { 'Content-Type': 'application/json', ...(init.headers ?? {}) } }).then((r) => r.json())

async function run(withGallery) {
  const email = `bench-${withGallery ? 'gallery' : 'plain'}@example.test`
  const seeded = await api('/__test/seed', { method: 'POST', body: JSON.stringify({
    users: [{ email, password: 'pw-bench', name: 'Atelier' }], sessions: [{ user: email, name: 'Mariage', shoot_date: '2025-06-14' }] }) })
  const token = seeded.users[0].token
  const sessionId = seeded.sessions[0]
  const photos = await api('/__test/seed', { method: 'POST', body: JSON.stringify({ photos: Array.from({ length: PHOTOS }, (_, i) => ({ session_id: sessionId, position: i })) }) })
  const refs = photos.photos.map((id) => ({ photoId: id, sessionId }))
  await api('/__test/seed', { method: 'POST', body: JSON.stringify({ sites: [{ user: email, config: documentOf(refs, withGallery) }] }) })
  const urls = Object.fromEntries(photos.photos.map((id, i) => [id, { thumbUrl: picture(i, 300, 300), previewUrl: picture(i, 1200, [800, 1500, 1200][i % 3]), webUrl: '' }]))

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 900 } })
  await context.addInitScript((t) => localStorage.setItem('vantel2-token', t), token)
  await context.route(/\/api\/photos\/session\/[^/]+\/urls$/, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify({ urls }) }))
  const page = await context.newPage()
  await page.goto(origin + '/')
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="rail-site"]')
  await page.waitForSelector('[data-test="hero-title"]')
  if (withGallery) await page.waitForFunction((n) => document.querySelectorAll('[data-test="gallery-cell"] img').length === n, PHOTOS)
  await page.waitForTimeout(1500)

  await page.evaluate(() => {
    const w = window
    w.__keys = []
    w.__long = []
    new PerformanceObserver((list) => w.__long.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' })
    let start = null
    window.addEventListener('keydown', () => void (start = performance.now()), true)
    // After the field's own handler: the interface's update runs in a microtask queued
    // before this one; then style and layout are forced and the keystroke ends.
    window.addEventListener('input', () => {
      const t0 = start
      queueMicrotask(() => queueMicrotask(() => {
        void document.body.offsetHeight
        if (t0 !== null) w.__keys.push(performance.now() - t0)
      }))
    })
  })
  await page.click('[data-test="hero-title"]')
  await page.keyboard.press('End')
  // A few keys first, so both pages are measured warm.
  await page.keyboard.type(' — ', { delay: 25 })
  await page.evaluate(() => void (window.__keys = []))
  const text = 'Le studio de photographie du lac — portraits, mariages et familles. '.repeat(4).slice(0, KEYS)
  await page.keyboard.type(text, { delay: 25 })
  await page.waitForTimeout(300)
  const out = await page.evaluate(() => ({ keys: window.__keys, long: window.__long }))
  await context.close()
  return out
}

try {
  const plain = await run(false)
  const gallery = await run(true)
  const p95Plain = percentile(plain.keys, 95)
  const p95Gallery = percentile(gallery.keys, 95)
  const ratio = p95Gallery / p95Plain
  const line = (name, r) => console.log(`${name.padEnd(34)} keys ${String(r.keys.length).padStart(3)}  p50 ${percentile(r.keys, 50).toFixed(2).padStart(6)} ms  p95 ${percentile(r.keys, 95).toFixed(2).padStart(6)} ms  long tasks ${r.long.filter((d) => d > LONG_TASK_MS).length}`)
  line('20 blocks, no gallery (reference)', plain)
  line(`20 blocks, ${PHOTOS}-photo gallery`, gallery)
  const longTasks = gallery.long.filter((d) => d > LONG_TASK_MS).length + plain.long.filter((d) => d > LONG_TASK_MS).length
  console.log(`ratio p95 gallery / reference: ${ratio.toFixed(2)} (goal ≤ ${GOAL_RATIO}) ${ratio <= GOAL_RATIO ? 'ok' : 'MISSED'}`)
  console.log(`long tasks over ${LONG_TASK_MS} ms while typing: ${longTasks} (goal 0) ${longTasks === 0 ? 'ok' : 'MISSED'}`)
  process.exitCode = ratio <= GOAL_RATIO && longTasks === 0 && gallery.keys.length === KEYS ? 0 : 1
} finally {
  await browser.close()
  server.close()
  standin.kill()
  rmSync(data, { recursive: true, force: true })
}
