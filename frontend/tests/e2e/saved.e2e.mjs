// What the screens show is what was saved, in Debian's chromium against the
// stand-in, with slow or refused requests made through its fault route:
// - the hero's subtitle (drawn in capitals) stores the letters typed; a
//   reload 200 ms after typing loses nothing (keep-alive), and a document
//   too large for a keep-alive request asks before leaving;
// - two quick drags with the first order slowed: the screen, the service
//   and a reload agree; "Classique" then "Mariage" with the first answer
//   slowed ends on "Mariage" everywhere; refused updates put each control
//   back on the record;
// - a double press on a product's star sends one request; an error belongs
//   to its action (deletion dialog, "Code verrouillé" after a retry);
// - a trash request made in one session is never confirmed in another;
// - a client's buttons show only while the pointer is over its row; the
//   site editor's toolbar never overlaps itself down to 700 px (boxes read
//   from the page); the protection dialog keeps « » with the name.
//   node tests/e2e/saved.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { browserRun, call, carriesToken, paths, signedInPage, until } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run
const GUILLEMETS = readFileSync(new URL('./guillemets.js', import.meta.url), 'utf8')
const TOOLBAR = readFileSync(new URL('./site-toolbar.js', import.meta.url), 'utf8')
const json = (v) => JSON.stringify(v)

const { base } = await run.standin('vantel-saved-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()

/** A fault of the stand-in for this account's requests only. */
const fault = (token, f) => call(base, 'POST', '/__test/fault', { ...f, token })
const clearFaults = () => call(base, 'DELETE', '/__test/fault')
const logged = async (token) => (await call(base, 'GET', '/__test/requests')).filter((r) => carriesToken(r, token))
const get = (token, path) => call(base, 'GET', path, undefined, token)

async function account(name, extra = {}) {
  const email = `${name}@example.test`
  const seeded = await call(base, 'POST', '/__test/seed', { users: [{ email, password: `pw-${name}`, name: 'Atelier Margot', slug: name }], ...extra })
  return { email, token: seeded.users[0].token, seeded }
}

async function openSignedIn(token, viewport = { width: 1280, height: 860 }) {
  const opened = await signedInPage(browser, token, { viewport, locale: 'fr-FR' })
  await opened.page.goto(origin + '/')
  await opened.page.waitForSelector('[data-test="frame"]')
  return opened
}

/** Places the caret at the end of an in-place text and types, as a user does. */
async function typeAtEnd(page, sel, text) {
  await page.click(sel)
  await page.keyboard.press('End')
  await page.keyboard.type(text, { delay: 30 })
}

const siteDoc = async (token) => (await get(token, '/api/site')).config

await run.main('saved-state browser run', async () => {
  // ---- The site: letters as typed, nothing lost when the page goes. ----
  {
    const { token } = await account('site')
    const { context, page, errors } = await openSignedIn(token)
    await page.click('[data-test="rail-site"]')
    await page.waitForSelector('[data-test="hero-subtitle"]')
    await until('the starter document saved', async () => (await siteDoc(token))?.pages?.length > 0)
    const sub = '[data-test="hero-subtitle"]'
    check('the subtitle is drawn in capitals', (await page.$eval(sub, (e) => getComputedStyle(e).textTransform)) === 'uppercase')
    await typeAtEnd(page, sub, ' à Lyon')
    await page.waitForSelector('[data-test="save-state"]:has-text("Enregistré")')
    const stored = (await siteDoc(token)).pages[0].blocks[0].subtitle
    check('" à Lyon" typed after "Photographe" stores the letters typed', stored === 'Photographe à Lyon', json(stored))
    check('…and the screen still draws it in capitals', (await page.$eval(sub, (e) => e.innerText)) === 'PHOTOGRAPHE À LYON')

    await typeAtEnd(page, '[data-test="hero-title"]', ' FERME')
    await page.waitForTimeout(200)
    check('200 ms after the last key the save is still pending', (await page.textContent('[data-test="save-state"]')).includes('Enregistrement'))
    await page.reload()
    await page.waitForSelector('[data-test="frame"]')
    const title = await until('the keep-alive save', async () => {
      const t = (await siteDoc(token)).pages[0].blocks[0].title
      return t.endsWith(' FERME') ? t : null
    }).catch(() => null)
    check('a reload 200 ms after typing loses nothing: the page sent it as it went', title === 'Atelier Margot FERME', json(title))
    check('no page errors (site)', errors.length === 0, errors.join('; '))
    await context.close()
  }
  {
    // A document above 64 KiB cannot go with the page: leaving asks first.
    const big = { type: 'text', id: 'big', heading: 'Archive', body: 'é'.repeat(36 * 1024), align: 'left', width: 'wide' }
    const { token, email } = await account('bigsite')
    await call(base, 'POST', '/__test/seed', { sites: [{ user: email, config: {
      identity: { siteTitle: 'Archive' }, design: {}, footer: { text: '' }, seo: {},
      pages: [{ id: 'home', title: 'Accueil', slug: '', inNav: true, blocks: [
        { type: 'hero', id: 'hero', title: 'Archive', subtitle: 'Photographe', height: 'medium', align: 'center', overlay: 0.25, photo: null, buttonLabel: '' },
        big] }],
    } }] })
    const { context, page } = await openSignedIn(token)
    await page.click('[data-test="rail-site"]')
    await page.waitForSelector('[data-test="hero-title"]')
    await typeAtEnd(page, '[data-test="hero-title"]', ' 2025')
    const asked = new Promise((ok) => page.once('dialog', async (d) => {
      ok(d.type())
      await d.dismiss()
    }))
    await page.reload({ timeout: 3000 }).catch(() => {})
    const kind = await Promise.race([asked, new Promise((r) => setTimeout(() => r(null), 3000))])
    check('a pending save of a document above 64 KiB asks before leaving', kind === 'beforeunload', json(kind))
    const title = await until('the save sent while asking', async () => {
      const t = (await siteDoc(token)).pages[0].blocks[0].title
      return t === 'Archive 2025' ? t : null
    }).catch(() => null)
    check('…and, staying, the save is on the service', title === 'Archive 2025', json(title))
    await context.close()
  }

  // ---- The delivery page: orders, settings, refusals, codes. ----
  {
    const { token, email, seeded } = await account('delivery', {
      sessions: [{ user: 'delivery@example.test', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' }],
    })
    const session = seeded.sessions[0]
    const media = await call(base, 'POST', '/__test/seed', {
      photos: ['527e', '78f1', '8deb', 'f4ae', 'f363'].map((n, i) => ({ session_id: session, original_filename: `IMG_${n}.JPG`, position: i })),
      deliveries: [{ user: email, name: 'Galerie des mariés', session_id: session, slug: 'galerie', theme: 'modern', access_mode: 'code',
        allow_downloads: false, free_downloads_default: 5 }],
    })
    const ids = media.photos
    const delivery = media.deliveries[0]
    const parts = await call(base, 'POST', '/__test/seed', {
      sections: [{ delivery_id: delivery, name: 'Cérémonie', photo_ids: ids }],
      access_codes: [{ id: 'famille', delivery_id: delivery, code: 'FAMILLE2', label: 'Famille' }],
    })
    const section = parts.sections[0]
    const { context, page, errors } = await openSignedIn(token)
    await page.click('[data-test="rail-deliveries"]')
    await page.click('[data-test="delivery-card"]:has-text("Galerie des mariés")')
    await page.waitForSelector('[data-test="section-cell"]')
    const shown = () => page.$$eval('[data-test="section-cell"]', (cells) => cells.map((e) => e.dataset.pid))
    const held = async () => (await get(token, `/api/deliveries/${delivery}`)).sections[0].photo_ids
    const box = async (id) => (await page.$(`[data-test="section-cell"][data-pid="${id}"]`)).boundingBox()
    async function drag(from, onto, after) {
      const a = await box(from)
      const b = await box(onto)
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
      await page.mouse.down()
      await page.mouse.move(a.x + a.width / 2 + 12, a.y + a.height / 2, { steps: 3 })
      await page.mouse.move(b.x + b.width * (after ? 0.8 : 0.2), b.y + b.height / 2, { steps: 8 })
      await page.mouse.up()
    }
    const orderPuts = async () => (await logged(token)).filter((r) => r.method === 'PUT' && r.path === `/api/sections/${section}/photos/order`)

    // Two quick drags, the first order slowed to 2 s.
    await call(base, 'DELETE', '/__test/requests')
    await fault(token, { method: 'PUT', path: `/api/sections/${section}/photos/order`, delayMs: 2000, times: 1 })
    await drag(ids[4], ids[3], false) // f363 before f4ae
    await page.waitForTimeout(150)
    await drag(ids[3], ids[4], false) // then f4ae back before f363
    const screen = await shown()
    await until('both orders answered', async () => (await orderPuts()).length === 2, 6000)
    const service = await held()
    check('two quick drags, the first slowed: the service holds the order shown', json(service) === json(screen) && json(screen) === json(ids),
      json({ screen, service }))
    await page.reload()
    await page.click('[data-test="rail-deliveries"]')
    await page.click('[data-test="delivery-card"]:has-text("Galerie des mariés")')
    await page.waitForSelector('[data-test="section-cell"]')
    check('…and a reload shows that order', json(await shown()) === json(screen))

    // "Classique" then "Mariage", the first answer slowed.
    await page.click('[data-test="tab-settings"]')
    await call(base, 'DELETE', '/__test/requests')
    await fault(token, { method: 'PUT', path: `/api/deliveries/${delivery}`, delayMs: 1500, times: 1 })
    await page.click('[data-test="theme-classic"]')
    await page.click('[data-test="theme-wedding"]')
    const updates = async () => (await logged(token)).filter((r) => r.method === 'PUT' && r.path === `/api/deliveries/${delivery}`)
    await until('both updates answered', async () => (await updates()).length === 2, 6000)
    await page.waitForTimeout(200)
    const marked = await page.$$eval('[data-test^="theme-"][aria-pressed="true"]', (b) => b.map((e) => e.dataset.test))
    const theme = (await get(token, `/api/deliveries/${delivery}`)).theme
    check('"Classique" then "Mariage", the first slowed: sent in that order, the page and the service on Mariage',
      json((await updates()).map((r) => JSON.parse(r.body))) === json([{ theme: 'classic' }, { theme: 'wedding' }]) &&
      json(marked) === json(['theme-wedding']) && theme === 'wedding', json({ marked, theme }))

    // Refused updates: each control shows the record again.
    await fault(token, { method: 'PUT', path: `/api/deliveries/${delivery}`, status: 500, times: 1 })
    await page.click('[data-test="settings-downloads"]')
    await page.waitForSelector('[data-test="delivery-error-line"]')
    const record = await get(token, `/api/deliveries/${delivery}`)
    check('a refused "Téléchargements autorisés": the box shows the record (not ticked)', !record.allow_downloads &&
      (await page.isChecked('[data-test="settings-downloads"]')) === false)
    await fault(token, { method: 'PUT', path: `/api/deliveries/${delivery}`, status: 500, times: 1 })
    const field = '[data-test="settings-free-default"]'
    const afterCommit = []
    for (const typed of ['9', '2.5', '-3']) {
      await page.fill(field, typed)
      await page.press(field, 'Enter')
      await page.waitForTimeout(300)
      afterCommit.push(await page.inputValue(field))
    }
    const free = (await get(token, `/api/deliveries/${delivery}`)).free_downloads_default
    check('refused 9, 2.5 and −3: the field shows 5, as the service holds', free === 5 && json(afterCommit) === json(['5', '5', '5']),
      json({ free, afterCommit }))
    check('…and the error line stays', (await page.textContent('[data-test="delivery-error-line"]')).trim() !== '')
    await page.screenshot({ path: join(artefacts, 'saved-delivery-settings.png') })

    // The codes tab: "Code verrouillé" goes once a retry succeeds.
    await page.click('[data-test="tab-codes"]')
    await fault(token, { method: 'DELETE', path: '/api/access-codes/famille', status: 409, body: { error: 'Code verrouillé' }, times: 1 })
    await page.click('[data-test="code-delete"]')
    await page.click('[data-confirm]')
    await page.waitForSelector('[data-test="delivery-error-line"]:has-text("Code verrouillé")')
    await page.click('[data-confirm]')
    await page.waitForSelector('[data-test="codes-empty"]')
    check('a retry that succeeds leaves no "Code verrouillé" behind', (await page.$('[data-test="delivery-error-line"]')) === null)
    check('no page errors (delivery)', errors.length === 0, errors.join('; '))
    await context.close()
    await clearFaults()
  }

  // ---- Shop settings: one request a press, errors of their action. ----
  {
    const { token, email } = await account('shop')
    const made = await call(base, 'POST', '/__test/seed', { products: [{ user: email, type: 'print', label: 'Tirage A4', default_price_cents: 1500 }] })
    const product = made.products[0]
    const { context, page, errors } = await openSignedIn(token)
    await page.click('[data-test="settings"]')
    await page.click('[data-test="settings-nav-shop"]')
    const row = `[data-test="product-row"][data-product="${product}"]`
    await page.waitForSelector(row)
    await call(base, 'DELETE', '/__test/requests')
    await fault(token, { method: 'PUT', path: `/api/products/${product}`, delayMs: 1200, times: 1 })
    await page.dblclick(`${row} [data-test="product-default"]`)
    await page.waitForTimeout(1800)
    const puts = (await logged(token)).filter((r) => r.method === 'PUT' && r.path === `/api/products/${product}`)
    const held = (await get(token, '/api/products')).find((p) => p.id === product)
    check('a double press on the star while its write runs sends one request; the product is on by default',
      puts.length === 1 && puts[0].body === '{"defaultOn":true}' && held.default_on === true &&
      (await page.getAttribute(`${row} [data-test="product-default"]`, 'aria-pressed')) === 'true', json(puts.map((p) => p.body)))
    await fault(token, { method: 'PUT', path: `/api/products/${product}`, status: 500, body: { error: 'Échec du changement' }, times: 1 })
    await page.click(`${row} [data-test="product-active"]`)
    await page.waitForSelector('[data-test="catalogue-error"]:has-text("Échec du changement")')
    await page.click(`${row} [data-test="product-delete"]`)
    await page.waitForSelector('[data-test="product-delete-confirm"]')
    check('the deletion dialog opens without the switch\'s error', (await page.$('[data-test="product-delete-error"]')) === null)
    await page.keyboard.press('Escape')

    // The product form: French prices, and why the button is off.
    await page.click('[data-test="product-new"]')
    await page.fill('[data-test="product-price"]', '12,5 €')
    check('"12,5 €" keeps the button on', !(await page.isDisabled('[data-test="product-save"]')))
    await page.fill('[data-test="product-price"]', '12 5')
    check('"12 5": the button is off and the field says why',
      (await page.isDisabled('[data-test="product-save"]')) &&
      (await page.textContent('[data-test="product-price-why"]')) === 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.')
    await page.screenshot({ path: join(artefacts, 'saved-product-price.png') })
    await page.fill('[data-test="product-price"]', '1 250,50')
    await page.fill('[data-test="product-label"]', 'Album')
    await page.click('[data-test="product-save"]')
    await page.waitForSelector(`[data-test="product-row"]:has-text("Album")`)
    const album = (await get(token, '/api/products')).find((p) => p.label === 'Album')
    check('"1 250,50" is sent as 125050 cents', album?.default_price_cents === 125050, json(album))
    await page.click('[data-test="product-row"]:has-text("Album") [data-test="product-edit"]')
    check('the edit form shows French decimals', (await page.inputValue('[data-test="product-price"]')) === '1250,50')
    await page.keyboard.press('Escape')
    check('no page errors (shop)', errors.length === 0, errors.join('; '))
    await context.close()
    await clearFaults()
  }

  // ---- A trash request stays in its session. ----
  {
    const { token, email, seeded } = await account('trash', {
      sessions: [
        { user: 'trash@example.test', name: 'Séance Alpha', shoot_date: '2025-06-14' },
        { user: 'trash@example.test', name: 'Séance Bêta', shoot_date: '2025-05-02' },
      ],
    })
    void email
    const [alpha, beta] = seeded.sessions
    await call(base, 'POST', '/__test/seed', { photos: [
      { session_id: alpha, original_filename: 'ALPHA_1.JPG', position: 0 }, { session_id: alpha, original_filename: 'ALPHA_2.JPG', position: 1 },
      { session_id: beta, original_filename: 'BETA_1.JPG', position: 0 },
    ] })
    const { context, page, errors } = await openSignedIn(token)
    await page.click('[data-test="session-row"]:has-text("Séance Alpha")')
    await page.waitForSelector('[data-test="photo-cell"]')
    await page.click('[data-test="photo-cell"]')
    await page.click('[data-test="rail-clients"]')
    await page.click('[data-test="insp-trash"]')
    await page.click('[data-test="session-row"]:has-text("Séance Bêta")')
    await page.waitForSelector('[data-test="library-session"]:has-text("Séance Bêta")')
    await page.waitForTimeout(400)
    const dialog = await page.$('.vt-modal__title:has-text("Mettre à la corbeille ?")')
    const alphaTrash = await get(token, `/api/photos/session/${alpha}?trashed=true`)
    check('a trash request from Alpha is dropped when Bêta opens: no confirmation, nothing trashed', dialog === null && alphaTrash.length === 0,
      json({ dialog: !!dialog, alphaTrash: alphaTrash.length }))
    void beta

    // The protection dialog: « » stay with the name, whatever its length.
    await page.click('[data-test="library-protect"]')
    await page.waitForSelector('[data-test="protection-intro"]')
    const lines = await page.evaluate(`(async () => {${GUILLEMETS}})()`)
    check('the protection dialog never leaves « or » alone at a line\'s edge', lines && lines.alone.length === 0 && lines.wrapped === lines.tried,
      json(lines))
    await page.screenshot({ path: join(artefacts, 'saved-protection-chromium.png') })
    check('no page errors (trash)', errors.length === 0, errors.join('; '))
    await context.close()
  }

  // ---- Looks: the clients' buttons, the site toolbar. ----
  {
    const { token, email } = await account('looks', {
      clients: [{ user: 'looks@example.test', name: 'Inès Morel', email: 'ines@example.test' }, { user: 'looks@example.test', name: 'Paul Roux' }],
    })
    await call(base, 'POST', '/__test/seed', { sites: [{ user: email, isPublished: true, config: null }] })
    const { context, page, errors } = await openSignedIn(token)
    await page.click('[data-test="rail-clients"]')
    await page.waitForSelector('[data-test="client-row"]')
    const shownButtons = () => page.$$eval('[data-test="client-row"]', (rows) => rows.map((r) => {
      const b = r.querySelector('[data-test="client-edit"]').getBoundingClientRect()
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)
      return !!hit && !!hit.closest('[data-test="client-edit"]')
    }))
    await page.mouse.move(120, 600)
    const away = await shownButtons()
    const first = await (await page.$('[data-test="client-row"]')).boundingBox()
    await page.mouse.move(first.x + 40, first.y + first.height / 2)
    const over = await shownButtons()
    await page.screenshot({ path: join(artefacts, 'saved-clients-hover.png') })
    check('a client\'s buttons are hidden while the pointer is elsewhere in the window', json(away) === json([false, false]), json(away))
    check('…and shown on the row under the pointer only', json(over) === json([true, false]), json(over))

    await page.click('[data-test="rail-site"]')
    await page.waitForSelector('[data-test="view-site"]')
    // Measured once the starter's save state has gone back to nothing.
    await page.waitForFunction(() => !document.querySelector('[data-test="save-state"]'), null, { timeout: 6000 })
    const overlaps = []
    for (const width of [1280, 1180, 1100, 1000, 960, 910, 860, 780, 700]) {
      await page.setViewportSize({ width, height: 860 })
      await page.waitForTimeout(150)
      const got = await page.evaluate(`(() => {${TOOLBAR}})()`)
      if (got.bad.length > 0) overlaps.push(got)
      if (width === 910) await page.screenshot({ path: join(artefacts, 'saved-site-toolbar-910.png') })
    }
    check('the site toolbar: no part over another, none outside, from 1280 down to 700 px of window', overlaps.length === 0, json(overlaps))
    check('no page errors (looks)', errors.length === 0, errors.join('; '))
    await context.close()
  }
})
