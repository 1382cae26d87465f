// The watermark settings panel in Debian's chromium, the interface served by
// the stand-in under /app/: the nine page faces load from the interface's own
// font files beside the page, the preview follows the form (its "Aperçu" tag
// never covers the sample), and a save reaches the profile and is read back.
//   node tests/e2e/watermark.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, paths, signedInPage } from './support.mjs'

const { artefacts, dist } = paths
const run = browserRun()
const { check } = run

const { base } = await run.standin('vantel-wm-e2e-', ['--web', dist])
const app = `${base}/app/`
const browser = await run.chromium()
await run.main('watermark browser run', async () => {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'wm@example.test', password: 'pw-wm', name: 'Margot Lenoir' }],
    sessions: [{ user: 'wm@example.test', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' }],
  })
  const token = seed.users[0].token

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 900 } })
  const fontAnswers = []
  page.on('response', (r) => {
    if (r.url().endsWith('.ttf')) fontAnswers.push([new URL(r.url()).pathname, r.status()])
  })
  await page.goto(app)
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="avatar"]')
  await page.click('[role="menuitem"]:has-text("Réglages")')
  await page.click('[data-test="settings-nav-watermark"]')
  await page.waitForSelector('[data-test="watermark-settings"]')

  await page.evaluate(() => document.fonts.ready)
  const faces = ['WM Inter', 'WM Montserrat', 'WM Poppins', 'WM Playfair', 'WM Cormorant', 'WM Lora', 'WM Dancing', 'WM Great Vibes', 'WM Sacramento']
  await page.waitForFunction((names) => names.every((n) => [...document.fonts].some((f) => f.family.replace(/"/g, '') === n && f.status === 'loaded')), faces, { timeout: 10000 })
    .catch(() => {})
  const loaded = await page.evaluate((names) => names.filter((n) => [...document.fonts].some((f) => f.family.replace(/"/g, '') === n && f.status === 'loaded')), faces)
  check('the nine page faces load under /app/', loaded.length === 9, JSON.stringify(loaded))
  check('each face file answers 200 from /app/fonts/', fontAnswers.length === 9 &&
    fontAnswers.every(([path, status]) => path.startsWith('/app/fonts/') && status === 200), JSON.stringify(fontAnswers))
  check('no saved settings: save disabled, body disabled',
    (await page.isDisabled('[data-test="wm-save"]')) && (await page.getAttribute('[data-test="wm-body"]', 'disabled')) !== null)

  await page.check('[data-test="wm-enabled"]')
  await page.fill('[data-test="wm-text"]', '© Atelier Lenoir')
  await page.selectOption('[data-test="wm-font"]', 'greatvibes')
  await page.click('[data-test="wm-pos-top-left"]')
  const box = await page.$eval('[data-test="wm-preview-text"]', (el) => {
    const s = getComputedStyle(el)
    const r = el.getBoundingClientRect()
    const p = el.parentElement.getBoundingClientRect()
    return { family: s.fontFamily, size: s.fontSize, dx: r.left - p.left, dy: r.top - p.top, text: el.textContent }
  })
  check('the preview uses the chosen face and size, top-left inside the margin',
    box.family.includes('WM Great Vibes') && box.size === '14.4px' && Math.round(box.dx) === 14 && Math.round(box.dy) === 14 && box.text === '© Atelier Lenoir',
    JSON.stringify(box))
  const apart = await page.evaluate(() => {
    const a = document.querySelector('[data-test="wm-preview-tag"]').getBoundingClientRect()
    const t = document.querySelector('[data-test="wm-preview-text"]').getBoundingClientRect()
    const disjoint = a.right <= t.left || t.right <= a.left || a.bottom <= t.top || t.bottom <= a.top
    return { disjoint, tag: [a.left, a.top, a.right, a.bottom], text: [t.left, t.top, t.right, t.bottom] }
  })
  check('at the top-left the "Aperçu" tag and the sample do not cover each other', apart.disjoint, JSON.stringify(apart))
  await page.screenshot({ path: join(artefacts, 'watermark-browser.png') })

  await page.click('[data-test="wm-save"]')
  await page.waitForFunction(() => document.querySelector('[data-test="wm-status"]')?.textContent?.includes('Enregistré'))
  const me = await fetch(`${base}/api/auth/me`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json())
  check('the profile holds the whole form', JSON.stringify(me.watermark_config) === JSON.stringify({
    enabled: true, text: '© Atelier Lenoir', font: 'greatvibes', color: '#ffffff', opacity: 0.5, sizePercent: 4, position: 'top-left', rotationDeg: 0, tile: false,
  }), JSON.stringify(me.watermark_config))
  check('unchanged after the save: button disabled', await page.isDisabled('[data-test="wm-save"]'))

  fontAnswers.length = 0
  await page.reload()
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="avatar"]')
  await page.click('[role="menuitem"]:has-text("Réglages")')
  await page.click('[data-test="settings-nav-watermark"]')
  await page.waitForSelector('[data-test="watermark-settings"]')
  await page.waitForFunction(() => document.querySelector('[data-test="wm-text"]')?.value === '© Atelier Lenoir', null, { timeout: 5000 }).catch(() => {})
  check('the saved settings are read back after a reload', (await page.inputValue('[data-test="wm-text"]')) === '© Atelier Lenoir' &&
    (await page.inputValue('[data-test="wm-font"]')) === 'greatvibes')
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()

  // In the desktop window the session menu opens the regeneration dialog.
  const desktop = await browser.newContext({ ignoreHTTPSErrors: true })
  await desktop.addInitScript(({ apiBase, token }) => {
    window.__VANTEL2__ = {
      invoke: async (name) => (name === 'get_cache_dir' ? '/home/wm/Images/VantelLibrary' : Promise.reject(`Command ${name} not found`)),
      service: async (name) => (name === 'secret.get' ? token : null),
      listen: () => () => {},
      localFileUrl: (p) => 'vantel2-file://localhost' + p,
      apiBase, platform: 'linux', version: '0.2.1',
    }
  }, { apiBase: base, token })
  const dpage = await desktop.newPage()
  dpage.on('pageerror', (e) => errors.push(String(e)))
  await dpage.goto(app)
  await dpage.waitForSelector('[data-test="session-row"]')
  await dpage.click('[data-test="session-row"]', { button: 'right' })
  await dpage.click('[data-test="menu-regen"]')
  await dpage.waitForSelector('[data-test="regen-body"]')
  const intro = (await dpage.textContent('[data-test="regen-intro"]')).replace(/\s+/g, ' ').trim()
  check('the session menu opens the dialog with the current watermark text',
    intro.startsWith('Cette opération régénère les aperçus de Mariage Inès en appliquant votre filigrane actuel'), intro)
  await dpage.screenshot({ path: join(artefacts, 'watermark-regen-browser.png') })
  await dpage.click('.vt-modal__foot >> text=Annuler')
  check('"Annuler" closes the dialog', (await dpage.$('[data-test="regen-body"]')) === null)
  check('no page errors in the desktop window', errors.length === 0, errors.join('; '))
  await desktop.close()
})
