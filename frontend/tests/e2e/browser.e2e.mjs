// The built interface in a real browser (Debian's chromium), served from a
// plain web server on another origin than the web-service stand-in: the page
// reads config.json, signs in, and its calls cross origins with the bearer
// token (CORS preflight) over HTTPS.
//   node tests/e2e/browser.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, rmSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { findChromium, launchChromium, servePage, startStandin } from './support.mjs'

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

const browserPath = findChromium()
if (!browserPath || !existsSync(main) || !existsSync(join(dist, 'index.html'))) {
  console.log('browser test skipped: chromium, webservice/dist or frontend/dist missing')
  process.exit(0)
}

const { standin, base, data } = await startStandin(main, 'vantel-e2e-')
const { server: page_server, origin: pageOrigin } = await servePage(dist, base)
const browser = await launchChromium(browserPath)
try {
  const seed = await fetch(`${base}/__test/seed`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      users: [{ email: 'e2e@example.test', password: 'pw-e2e', name: 'Élise Durand' }],
      clients: [{ user: 'e2e@example.test', name: 'Claire Martin', email: 'claire@example.test' }],
      sessions: [
        { user: 'e2e@example.test', name: 'Mariage Claire & Hugo', type: 'mariage', shoot_date: '2025-06-14' },
        { user: 'e2e@example.test', name: 'Portraits studio', type: 'portrait', shoot_date: '2025-06-02' },
        { user: 'e2e@example.test', name: 'Baptême Léon', type: 'evenement', shoot_date: '2025-03-09' },
      ],
    }),
  }).then((r) => r.json())
  const token = seed.users[0].token
  await fetch(`${base}/__test/seed`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ deliveries: [{ user: seed.users[0].id, name: 'Galerie du mariage', session_id: seed.sessions[0], is_published: true }] }),
  })
  mkdirSync(artefacts, { recursive: true })

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))

  await page.goto(pageOrigin + '/')
  await page.waitForSelector('[data-test="auth-screen"]')
  check('html lang and title', (await page.getAttribute('html', 'lang')) === 'fr' && (await page.title()) === 'Vantel2')
  check('plain browser: e-mail and password form, no code field',
    (await page.getAttribute('[data-test="email"]', 'placeholder')) === 'Adresse e-mail' &&
    (await page.getAttribute('[data-test="password"]', 'autocomplete')) === 'current-password' &&
    (await page.$('[data-test="code"]')) === null)
  check('dark theme by default', (await page.getAttribute('html', 'data-theme')) === 'dark')

  await page.fill('[data-test="email"]', 'e2e@example.test')
  await page.fill('[data-test="password"]', 'wrong')
  await page.click('[data-test="login"]')
  await page.waitForSelector('[data-test="auth-error"]')
  check('a wrong password shows the service text', (await page.textContent('[data-test="auth-error"]')) === 'Identifiants invalides')

  await page.fill('[data-test="password"]', 'pw-e2e')
  await page.click('[data-test="login"]')
  await page.waitForSelector('[data-test="frame"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="session-row"]').length === 3)
  const months = await page.$$eval('[data-test="month-label"]', (els) => els.map((e) => e.textContent))
  check('the timeline groups the sessions by month', JSON.stringify(months) === JSON.stringify(['JUIN 2025', 'MARS 2025']), JSON.stringify(months))
  const names = await page.$$eval('[data-test="session-name"]', (els) => els.map((e) => e.textContent))
  check('newest first within the months', names.join('|') === 'Mariage Claire & Hugo|Portraits studio|Baptême Léon', names.join('|'))
  check('the token lives in local storage in a plain browser', (await page.evaluate(() => localStorage.getItem('vantel2-token'))) !== null)
  check('the storage footer offers to set up cloud storage', (await page.textContent('[data-test="storage-footer"]')).includes('Configurer le stockage cloud'))
  await page.waitForFunction(() => document.querySelector('[data-test="rail-deliveries"]')?.textContent?.includes('1'))
  await page.click('[data-test="deliveries-toggle"]')
  check('a session lists its deliveries', (await page.textContent('[data-test="delivery-row"]'))?.includes('Galerie du mariage'))
  await page.screenshot({ path: join(artefacts, 'frame-browser.png') })

  const log = await fetch(`${base}/__test/requests`).then((r) => r.json())
  const preflight = log.find((r) => r.method === 'OPTIONS' && r.path === '/api/auth/me')
  // The log keeps a bearer token only as its SHA-256.
  const tokenSha256 = createHash('sha256').update(token).digest('hex')
  const call = log.find((r) => r.method === 'GET' && r.path === '/api/auth/me' && r.tokenSha256 === tokenSha256)
  check('the browser sent a preflight from the page origin', preflight?.origin === pageOrigin && preflight?.status === 204, JSON.stringify(preflight))
  const loaded = ['/api/auth/me', '/api/sessions', '/api/sessions/covers', '/api/clients', '/api/deliveries']
    .every((p) => log.some((r) => r.method === 'GET' && r.path === p && r.origin === pageOrigin && r.status === 200))
  check('the account load calls the service with the new token', loaded && call === undefined, JSON.stringify(log.map((r) => r.path)))

  // Search with the keyboard: Ctrl+K focuses the field.
  await page.click('[data-test="content"]')
  await page.keyboard.press('Control+k')
  check('Ctrl+K focuses the search', await page.evaluate(() => document.activeElement?.getAttribute('data-test') === 'search'))
  await page.keyboard.type('claire')
  await page.waitForSelector('[data-test="search-panel"]')
  const kinds = await page.$$eval('[data-test="search-panel"] [data-test^="result-"]', (els) => els.map((e) => e.getAttribute('data-test')))
  check('search lists the session, the client and the delivery', kinds.join(',') === 'result-session,result-client,result-delivery', kinds.join(','))
  await page.screenshot({ path: join(artefacts, 'search-browser.png') })
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('Enter')
  await page.waitForSelector('[data-test="topbar-title"]')
  check('Down wraps and Enter opens the session', (await page.textContent('[data-test="topbar-title"]')).includes('Mariage Claire & Hugo') &&
    (await page.inputValue('[data-test="search"]')) === '')
  await page.fill('[data-test="search"]', 'zzz')
  check('no result', (await page.textContent('[data-test="search-none"]')) === 'Aucun résultat pour « zzz ».')
  await page.keyboard.press('Escape')
  check('Escape clears the text and keeps the focus', (await page.inputValue('[data-test="search"]')) === '' &&
    (await page.evaluate(() => document.activeElement?.getAttribute('data-test'))) === 'search')
  await page.keyboard.press('Escape')
  check('a second Escape leaves the field', await page.evaluate(() => document.activeElement?.getAttribute('data-test') !== 'search'))

  await page.click('[data-theme-id="soft"]')
  const soft = await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('vantel2-theme'),
    getComputedStyle(document.documentElement).getPropertyValue('--vt-surface').trim()])
  check('the theme switch applies and stores the soft theme', soft[0] === 'soft' && soft[1] === 'soft' && soft[2] === '#fff', JSON.stringify(soft))
  await page.screenshot({ path: join(artefacts, 'frame-soft-browser.png') })
  await page.reload()
  await page.waitForSelector('[data-test="frame"]')
  check('the theme is read back at load', (await page.getAttribute('html', 'data-theme')) === 'soft')

  await page.click('[data-test="avatar"]')
  check('the user menu shows the name', (await page.textContent('[data-test="user-name"]')) === 'Élise Durand')
  await page.click('[data-test="sign-out"]')
  await page.waitForSelector('[data-test="auth-screen"]')
  check('sign-out drops the token', (await page.evaluate(() => localStorage.getItem('vantel2-token'))) === null)
  const fonts = await page.evaluate(async () => (await fetch('fonts/GreatVibes-Regular.ttf')).status)
  check('the page fonts are served', fonts === 200, String(fonts))
  check('no page errors', errors.length === 0, errors.join('; '))
  await page.screenshot({ path: join(artefacts, 'interface-browser.png') })
  await context.close()

  // The same page with a stand-in of the desktop bridge injected at document
  // start, as the desktop host does: the token comes from the credential
  // store, the library root from get_cache_dir.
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
  await dpage.waitForSelector('[data-test="frame"]')
  await dpage.waitForFunction(() => document.querySelectorAll('[data-test="session-row"]').length === 3)
  check('desktop bridge: data-desktop is set', (await dpage.getAttribute('html', 'data-desktop')) === '')
  check('desktop bridge: the key caps read Ctrl', (await dpage.textContent('[data-test="topbar"] .caps'))?.includes('Ctrl'))
  const calls = await dpage.evaluate(() => window.__bridgeCalls)
  check('desktop bridge: token read under vantel2-token, never from local storage',
    JSON.stringify(calls[0]) === JSON.stringify(['service', 'secret.get', { key: 'vantel2-token' }]) &&
    (await dpage.evaluate(() => localStorage.getItem('vantel2-token'))) === null, JSON.stringify(calls))
  check('desktop bridge: the library root is asked with get_cache_dir', calls.some((c) => c[0] === 'invoke' && c[1] === 'get_cache_dir'))
  await desktop.close()
} finally {
  await browser.close()
  page_server.close()
  standin.kill('SIGTERM')
  rmSync(data, { recursive: true, force: true })
}
console.log(`${passes} passed, ${failures} failed`)
process.exit(failures ? 1 : 0)
