// The built interface in a real browser (Debian's chromium), served from a
// plain web server on another origin than the web-service stand-in: the page
// reads config.json, signs in, and its calls cross origins with the bearer
// token (CORS preflight) over HTTPS. Then the same interface served by the
// stand-in under /app/ with a scripted desktop bridge: covers that fail,
// the search panel's width and scrolling, the import banner, the destination
// form and the shortcuts behind a dialog.
//   node tests/e2e/browser.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, carriesToken, paths } from './support.mjs'

const { artefacts, dist } = paths
const run = browserRun()
const { check } = run

// The interface served by the stand-in under /app/, in an 800-pixel-high
// window with a scripted desktop bridge: the account holds 7 sessions, 5
// clients and 3 deliveries named "Lumière …" (13 search results), and one
// photo whose cover answers 404 (no storage behind the stand-in).
async function underApp() {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'app@example.test', password: 'pw-app', name: 'Lucie Morel' }],
    sessions: ['01', '02', '03', '04', '05', '06', '07'].map((d) => ({ user: 'app@example.test', name: `Lumière ${d}`, type: 'portrait', shoot_date: `2025-05-${d}` })),
    clients: ['a', 'b', 'c', 'd', 'e'].map((c) => ({ user: 'app@example.test', name: `Lumière client ${c}` })),
  })
  const { token: appToken, id: userId } = seed.users[0]
  await call(base, 'POST', '/__test/seed', {
    deliveries: ['x', 'y', 'z'].map((d) => ({ user: userId, name: `Lumière galerie ${d}` })),
    photos: [{ session_id: seed.sessions[6], id: '6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5' }],
  })
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } })
  await context.addInitScript(({ token }) => {
    const handlers = {}
    window.__emit = (event, payload) => (handlers[event] ?? []).forEach((h) => h(payload))
    const uuid = '1a2b3c4d-5e6f-4a0b-9c8d-7e6f5a4b3c2d'
    const answers = {
      get_cache_dir: () => '/home/lucie/Images/VantelLibrary',
      // Of the two files dropped, the second cannot be read.
      prepare_images: ({ filePaths }) => ({
        prepared: [{ uuid, originalFilename: 'a.jpg', format: 'jpg', width: 640, height: 480, fileSizeBytes: 1000, exif: {},
          mediaType: 'photo', durationMs: null, videoRenditions: null }],
        failed: [{ path: filePaths[1], error: 'Unsupported image format' }],
      }),
      generate_variants: () => [],
    }
    window.__VANTEL2__ = {
      invoke: async (name, args) => (answers[name] ? answers[name](args) : Promise.reject(`Command ${name} not found`)),
      service: async (name) => (name === 'secret.get' ? token : null),
      listen: (event, handler) => ((handlers[event] ??= []).push(handler), () => {}),
      localFileUrl: (p) => 'vantel2-file://localhost' + p,
      apiBase: location.origin, platform: 'linux', version: '0.2.1',
    }
  }, { token: appToken })
  const page = await context.newPage()
  const errors = []
  const fileAnswers = []
  page.on('pageerror', (e) => errors.push(String(e)))
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/files/')) fileAnswers.push(r.status())
  })
  await page.goto(`${base}/app/`)
  await page.waitForSelector('[data-test="frame"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="session-row"]').length === 7)

  // The cover of "Lumière 07" answers 404: its row shows the image icon.
  await page.waitForFunction(() => {
    const row = [...document.querySelectorAll('[data-test="session-row"]')].find((r) => r.textContent.includes('Lumière 07'))
    return row && !row.querySelector('.thumb img') && row.querySelector('.thumb svg')
  }, null, { timeout: 5000 }).catch(() => {})
  const cover = await page.evaluate(() => {
    const row = [...document.querySelectorAll('[data-test="session-row"]')].find((r) => r.textContent.includes('Lumière 07'))
    return { img: !!row?.querySelector('.thumb img'), icon: !!row?.querySelector('.thumb svg') }
  })
  check('/app/: a cover answering 404 gives way to the image icon', fileAnswers.includes(404) && !cover.img && cover.icon,
    JSON.stringify({ fileAnswers, cover }))

  // The search box shows its whole placeholder beside the key caps.
  const box = await page.evaluate(() => {
    const f = document.querySelector('[data-test="search"]')
    const s = getComputedStyle(f)
    const ctx = document.createElement('canvas').getContext('2d')
    ctx.font = `${s.fontSize} ${s.fontFamily}`
    const caps = document.querySelector('[data-test="topbar"] .caps').getBoundingClientRect()
    const r = f.getBoundingClientRect()
    const textEnd = r.left + parseFloat(s.paddingLeft) + ctx.measureText(f.placeholder).width
    return { width: r.width, textEnd, capsLeft: caps.left }
  })
  check('/app/: the whole search placeholder fits beside the key caps, in a box of 240 pixels at least',
    box.width >= 240 && box.textEnd <= box.capsLeft, JSON.stringify(box))

  await page.click('[data-test="content"]')
  await page.keyboard.press('Control+k')
  await page.keyboard.type('lumière')
  await page.waitForSelector('[data-test="search-panel"]')
  const count = await page.$$eval('[data-test="search-panel"] .row', (els) => els.length)
  for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowDown')
  const seen = await page.evaluate(() => {
    const panel = document.querySelector('[data-test="search-panel"]')
    const p = panel.getBoundingClientRect()
    const hi = panel.querySelector('.row.hi').getBoundingClientRect()
    const rows = [...panel.querySelectorAll('.row')]
    return { width: p.width, scrollTop: panel.scrollTop, inside: hi.top >= p.top && hi.bottom <= p.bottom,
      last: rows.indexOf(panel.querySelector('.row.hi')) === rows.length - 1 }
  })
  check('/app/: the search panel is 340 pixels wide, border included', seen.width === 340, JSON.stringify(seen))
  check('/app/: Down 12 times over 13 results keeps the highlighted last row inside the panel',
    count === 13 && seen.last && seen.inside && seen.scrollTop > 0, JSON.stringify({ count, ...seen }))
  await page.screenshot({ path: join(artefacts, 'search-scrolled-app.png') })
  await page.keyboard.press('Escape')
  await page.keyboard.press('Escape')

  // Two files dropped, one unreadable, no destination: the banner counts the
  // file imported and keeps both warnings.
  await page.evaluate(() => window.__emit('host:drop', { paths: ['/home/lucie/Shoot/a.jpg', '/home/lucie/Shoot/b.jpg'] }))
  await page.waitForSelector('[data-test="import-banner"][data-phase="done"]', { timeout: 10000 }).catch(() => {})
  const banner = await page.evaluate(() => {
    const b = document.querySelector('[data-test="import-banner"]')
    return b && { width: b.getBoundingClientRect().width, phase: b.getAttribute('data-phase'),
      label: b.querySelector('[data-test="import-label"]')?.textContent,
      warning: b.querySelector('[data-test="import-warning"]')?.textContent }
  })
  check('/app/: the import banner is 320 pixels wide, padding inside', banner?.width === 320, JSON.stringify(banner))
  check('/app/: the banner counts the file imported and keeps both warnings', banner?.phase === 'done' && banner.label === '1 fichier importé' &&
    banner.warning === '1 fichier(s) non importé(s) (b.jpg) · Aucune destination cloud configurée — cet import n’est pas sauvegardé.', JSON.stringify(banner))
  await page.screenshot({ path: join(artefacts, 'import-banner-app.png') })
  await page.click('[data-test="import-close"]')

  // Without a destination the storage footer opens the settings alone; there
  // the destination form: Bucket and "Région (optionnel)" on one row. While
  // the dialog is open, Ctrl+K leaves the search alone.
  await page.click('[data-test="storage-footer"]')
  await page.waitForSelector('[data-test="settings-nav-storage"]')
  check('/app/: the storage footer opens the settings, no dialog over them', (await page.$('.vt-modal')) === null)
  await page.click('[data-test="settings-nav-storage"]')
  await page.click('[data-test="storage-empty-add"]')
  await page.click('[data-test="choice-external"]')
  await page.waitForSelector('[data-test="destination-form"]')
  const row = await page.evaluate(() => {
    const bucket = document.querySelector('[data-test="dest-bucket"]').getBoundingClientRect()
    const region = document.querySelector('[data-test="dest-region"]').getBoundingClientRect()
    const label = document.querySelector('[data-test="dest-region"]').closest('label').firstElementChild.getBoundingClientRect()
    const form = document.querySelector('[data-test="destination-form"]').getBoundingClientRect()
    return { bucketTop: bucket.top, regionTop: region.top, bucketLeft: bucket.left, regionRight: region.right, formLeft: form.left, formRight: form.right,
      labelHeight: label.height, modal: document.querySelector('.vt-modal').getBoundingClientRect().width }
  })
  check('/app/: Bucket and "Région (optionnel)" share one row across the form',
    row.bucketTop === row.regionTop && row.labelHeight < 20 && Math.abs(row.bucketLeft - row.formLeft) < 1 && Math.abs(row.regionRight - row.formRight) < 1,
    JSON.stringify(row))
  check('/app/: the destination dialog is 500 pixels wide', row.modal === 500, JSON.stringify(row))
  await page.screenshot({ path: join(artefacts, 'destination-form-app.png') })
  await page.keyboard.press('Control+k')
  check('/app/: Ctrl+K under an open dialog leaves the search alone',
    await page.evaluate(() => document.activeElement?.getAttribute('data-test') !== 'search' && !!document.querySelector('[data-test="destination-form"]')))
  await page.keyboard.press('Escape')
  check('/app/: one Escape closes the dialog', (await page.$('[data-test="destination-form"]')) === null)
  check('/app/: no page errors', errors.length === 0, errors.join('; '))
  await context.close()
}

const { base } = await run.standin('vantel-e2e-', ['--web', dist])
const { origin: pageOrigin } = await run.page(base)
const browser = await run.chromium()
await run.main('browser run', async () => {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'e2e@example.test', password: 'pw-e2e', name: 'Élise Durand' }],
    clients: [{ user: 'e2e@example.test', name: 'Claire Martin', email: 'claire@example.test' }],
    sessions: [
      { user: 'e2e@example.test', name: 'Mariage Claire & Hugo', type: 'mariage', shoot_date: '2025-06-14' },
      { user: 'e2e@example.test', name: 'Portraits studio', type: 'portrait', shoot_date: '2025-06-02' },
      { user: 'e2e@example.test', name: 'Baptême Léon', type: 'evenement', shoot_date: '2025-03-09' },
    ],
  })
  const token = seed.users[0].token
  await call(base, 'POST', '/__test/seed', {
    deliveries: [{ user: seed.users[0].id, name: 'Galerie du mariage', session_id: seed.sessions[0], is_published: true }],
  })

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
  const authed = log.find((r) => r.method === 'GET' && r.path === '/api/auth/me' && carriesToken(r, token))
  check('the browser sent a preflight from the page origin', preflight?.origin === pageOrigin && preflight?.status === 204, JSON.stringify(preflight))
  const loaded = ['/api/auth/me', '/api/sessions', '/api/sessions/covers', '/api/clients', '/api/deliveries']
    .every((p) => log.some((r) => r.method === 'GET' && r.path === p && r.origin === pageOrigin && r.status === 200))
  check('the account load calls the service with the new token', loaded && authed === undefined, JSON.stringify(log.map((r) => r.path)))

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

  await underApp()
})
