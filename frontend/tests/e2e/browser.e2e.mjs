// The built interface in a real browser (Debian's chromium), served from a
// plain web server on another origin than the web-service stand-in: the page
// reads config.json, signs in, and its calls cross origins with the bearer
// token (CORS preflight) over HTTPS.
//   node tests/e2e/browser.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = fileURLToPath(new URL('.', import.meta.url))
const dist = resolve(here, '../../dist')
const main = resolve(here, '../../../webservice/dist/main.js')
const artefacts = resolve(here, '../../../build/test-artefacts')
let failures = 0
let passes = 0
const check = (name, ok, detail = '') => {
  if (ok) passes++
  else failures++
  console.log(`${ok ? 'ok' : 'not ok'} - ${name}${ok ? '' : ` ${detail}`}`)
}

function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name)
      if (existsSync(p)) return p
    }
  }
  return null
}

const browserPath = findChromium()
if (!browserPath || !existsSync(main) || !existsSync(join(dist, 'index.html'))) {
  console.log('browser test skipped: chromium, webservice/dist or frontend/dist missing')
  process.exit(0)
}

const data = mkdtempSync(join(tmpdir(), 'vantel-e2e-'))
const standin = spawn(process.execPath, [main, '--port', '0', '--data', data, '--test'], { stdio: ['ignore', 'pipe', 'inherit'] })
const base = await new Promise((ok, fail) => {
  let out = ''
  standin.stdout.on('data', (c) => {
    out += c
    if (out.includes('\n')) ok(JSON.parse(out.split('\n')[0]).baseUrl)
  })
  standin.once('exit', (code) => fail(new Error(`stand-in exited with ${code}`)))
})

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.ttf': 'font/ttf' }
const page_server = http.createServer((req, res) => {
  const path = new URL(req.url ?? '/', 'http://x').pathname
  if (path === '/config.json') {
    res.writeHead(200, { 'Content-Type': 'application/json' })
    return res.end(JSON.stringify({ apiBase: base }))
  }
  let file = resolve(join(dist, path === '/' ? 'index.html' : path))
  if (!file.startsWith(dist + sep) || !existsSync(file)) file = join(dist, 'index.html')
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
  res.end(readFileSync(file))
})
await new Promise((ok) => page_server.listen(0, '127.0.0.1', ok))
const pageOrigin = `http://127.0.0.1:${page_server.address().port}`

const browser = await chromium.launch({
  executablePath: browserPath,
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
try {
  const seed = await fetch(`${base}/__test/seed`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ users: [{ email: 'e2e@example.test', password: 'pw-e2e', name: 'E2E' }] }),
  }).then((r) => r.json())
  const token = seed.users[0].token

  const context = await browser.newContext({ ignoreHTTPSErrors: true })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))

  await page.goto(pageOrigin + '/')
  await page.waitForFunction(() => /joignable/.test(document.querySelector('[data-test="service"]')?.textContent ?? ''))
  const signedOut = await page.textContent('[data-test="service"]')
  check('signed out, the page reaches the stand-in named by config.json', signedOut.includes(base) && signedOut.includes('non connecté'), signedOut)
  check('plain browser mode', (await page.textContent('[data-test="mode"]')) === 'navigateur')
  check('html lang and title', (await page.getAttribute('html', 'lang')) === 'fr' && (await page.title()) === 'Vantel2')

  await page.evaluate((t) => localStorage.setItem('vantel2-token', t), token)
  await page.reload()
  await page.waitForFunction(() => /HTTP/.test(document.querySelector('[data-test="service"]')?.textContent ?? ''))
  const signedIn = await page.textContent('[data-test="service"]')
  check('with a token, the cross-origin call carrying it succeeds', signedIn.includes('HTTP 200'), signedIn)

  const log = await fetch(`${base}/__test/requests`).then((r) => r.json())
  const preflight = log.find((r) => r.method === 'OPTIONS' && r.path === '/api/auth/me')
  const call = log.find((r) => r.method === 'GET' && r.path === '/api/auth/me' && r.authorization === `Bearer ${token}`)
  check('the browser sent a preflight from the page origin', preflight?.origin === pageOrigin && preflight?.status === 204, JSON.stringify(preflight))
  check('the call carried the bearer token', call?.status === 200 && call?.origin === pageOrigin, JSON.stringify(call))

  const fonts = await page.evaluate(async () => (await fetch('fonts/GreatVibes-Regular.ttf')).status)
  check('the page fonts are served', fonts === 200, String(fonts))
  check('no page errors', errors.length === 0, errors.join('; '))

  mkdirSync(artefacts, { recursive: true })
  await page.screenshot({ path: join(artefacts, 'interface-browser.png') })
  await context.close()

  // The same page with a stand-in of the desktop bridge injected at document
  // start, as the desktop host does: the root reads get_cache_dir through it
  // and the token through the credential-store service.
  const desktop = await browser.newContext({ ignoreHTTPSErrors: true })
  await desktop.addInitScript(({ apiBase, token }) => {
    const calls = []
    window.__bridgeCalls = calls
    window.__VANTEL2__ = {
      invoke: async (name, args) => (calls.push(['invoke', name, args]), name === 'get_cache_dir' ? '/home/e2e/Images/VantelLibrary' : Promise.reject(`Command ${name} not found`)),
      service: async (name, args) => (calls.push(['service', name, args]), name === 'secret.get' ? token : null),
      listen: () => () => {},
      localFileUrl: (p) => 'vantel2-file://localhost' + p,
      apiBase, platform: 'linux', version: '0.2.1',
    }
  }, { apiBase: base, token })
  const dpage = await desktop.newPage()
  await dpage.goto(pageOrigin + '/')
  await dpage.waitForFunction(() => /HTTP|joignable/.test(document.querySelector('[data-test="service"]')?.textContent ?? ''))
  await dpage.waitForFunction(() => document.querySelector('[data-test="library-root"]')?.textContent !== '…')
  check('desktop bridge: the library root comes from get_cache_dir', (await dpage.textContent('[data-test="library-root"]')) === '/home/e2e/Images/VantelLibrary')
  check('desktop bridge: data-desktop is set', (await dpage.getAttribute('html', 'data-desktop')) === '')
  check('desktop bridge: the token comes from the credential store', (await dpage.textContent('[data-test="service"]')).includes('HTTP 200'))
  const calls = await dpage.evaluate(() => window.__bridgeCalls)
  check('desktop bridge: token read under vantel2-token, never from local storage',
    JSON.stringify(calls[0]) === JSON.stringify(['service', 'secret.get', { key: 'vantel2-token' }]) &&
    (await dpage.evaluate(() => localStorage.length)) === 0, JSON.stringify(calls))
  await desktop.close()
} finally {
  await browser.close()
  page_server.close()
  standin.kill('SIGTERM')
  rmSync(data, { recursive: true, force: true })
}
console.log(`${passes} passed, ${failures} failed`)
process.exit(failures ? 1 : 0)
