// Deliveries and products in Debian's chromium against the stand-in: the
// list in both scopes, a delivery made through the theme picker and opened,
// two items added from two sessions and a code made on its page (sections and
// codes tabs), and prices
// typed with a point or a French comma sent as the same cents.
//   node tests/e2e/deliveries.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, paths, signedInPage } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run

const { base } = await run.standin('vantel-deliveries-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
const post = (path, body) => call(base, 'POST', path, body)
await run.main('deliveries browser run', async () => {
  const email = 'livraisons@example.test'
  const seed = await post('/__test/seed', {
    users: [{ email, password: 'pw-livraisons', name: 'Margot Lenoir' }],
    sessions: [
      { user: email, name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' },
      { user: email, name: 'Portraits studio', type: 'portrait', shoot_date: '2025-04-02' },
    ],
  })
  const token = seed.users[0].token
  const [wedding, studio] = seed.sessions
  const media = await post('/__test/seed', {
    photos: [
      { session_id: wedding, original_filename: 'IMG_0001.JPG', position: 0 },
      { session_id: wedding, original_filename: 'IMG_0002.JPG', position: 1 },
      { session_id: wedding, original_filename: 'IMG_0003.JPG', position: 2 },
      { session_id: studio, original_filename: 'STU_0001.JPG', position: 0 },
      { session_id: studio, original_filename: 'STU_0002.JPG', position: 1 },
    ],
  })
  await post('/__test/seed', {
    deliveries: [
      { user: email, name: 'Galerie des mariés', session_id: wedding, theme: 'wedding', access_mode: 'code', is_published: true },
      { user: email, name: 'Portraits — sélection', session_id: studio, theme: 'minimal', access_mode: 'public' },
    ],
  })
  const api = (path) => fetch(`${base}${path}`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json())

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 860 }, locale: 'fr-FR' })
  await page.goto(origin + '/')
  await page.waitForSelector('[data-test="session-row"]')

  // All deliveries, from the sidebar.
  await page.click('[data-test="rail-deliveries"]')
  await page.waitForSelector('[data-test="delivery-card"]')
  const cards = await page.$$eval('[data-test="delivery-card"]', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()))
  check('all deliveries: both cards with their session, state and badges', cards.length === 2 &&
    cards.some((c) => c.includes('Galerie des mariés') && c.includes('Publiée') && c.includes('Mariage Inès') && /mariage/i.test(c) && /accès par code/i.test(c)) &&
    cards.some((c) => c.includes('Portraits — sélection') && c.includes('Brouillon') && /lien public/i.test(c)), JSON.stringify(cards))
  check('all deliveries: no create button', (await page.$('[data-test="new-delivery"]')) === null)
  await page.screenshot({ path: join(artefacts, 'deliveries-all.png') })

  // One session's deliveries, from the session menu.
  await page.click('[data-test="session-row"]:has-text("Mariage Inès")', { button: 'right' })
  await page.click('[data-test="menu-deliveries"]')
  await page.waitForFunction(() => document.querySelector('[data-test="deliveries-view"]')?.dataset.scope === 'session')
  await page.waitForSelector('[data-test="delivery-card"]')
  check('session scope: its title and only its delivery',
    (await page.textContent('[data-test="deliveries-title"]')) === 'Mariage Inès' &&
    (await page.$$('[data-test="delivery-card"]')).length === 1 &&
    (await page.textContent('[data-test="delivery-card"]')).includes('Galerie des mariés'))

  // A new delivery through the theme picker; it opens.
  await page.click('[data-test="new-delivery"]')
  await page.waitForSelector('[data-test="theme-picker"]')
  await page.fill('[data-test="delivery-name-input"]', '  Album des invités  ')
  await page.click('[data-test="theme-elegant"]')
  await page.click('[data-test="access-public"]')
  await page.screenshot({ path: join(artefacts, 'delivery-form.png') })
  await page.click('[data-test="delivery-save"]')
  await page.waitForSelector('[data-test="delivery-name"]')
  check('the new delivery opens at once', (await page.textContent('[data-test="delivery-name"]')) === 'Album des invités')
  const made = (await api(`/api/deliveries/session/${wedding}`)).find((d) => d.name === 'Album des invités')
  check('it was made with the picked theme and access, name trimmed', made?.theme === 'elegant' && made?.access_mode === 'public', JSON.stringify(made))

  // On its page: a section, one item of its session and one of another, a code, a new name.
  await page.click('[data-test="section-new"]')
  await page.fill('[data-test="section-name"]', 'Sélection')
  await page.click('.vt-modal [data-confirm]')
  await page.waitForSelector('[data-test="section-add"]')
  await page.click('[data-test="section-add"]')
  await page.waitForSelector('[data-test="add-cell"]')
  check('the add dialog lists the session\'s media', (await page.textContent('[data-test="add-info"]')).trim() === '3 photos disponibles')
  await page.click('[data-test="add-cell"] >> nth=1')
  await page.click('[data-test="add-submit"]')
  await page.waitForFunction(() => document.querySelector('[data-test="section-count"]')?.textContent === '1')
  await page.click('[data-test="section-add"]')
  await page.click('[data-test="add-other"]')
  await page.click('[data-test="add-source"]:has-text("Portraits studio")')
  await page.waitForFunction(() => document.querySelector('[data-test="add-info"]')?.textContent.includes('Séance « Portraits studio »'))
  await page.click('[data-test="add-cell"] >> nth=0')
  await page.screenshot({ path: join(artefacts, 'delivery-add-photos.png') })
  await page.click('[data-test="add-submit"]')
  await page.waitForFunction(() => document.querySelector('[data-test="section-count"]')?.textContent === '2')
  await page.click('[data-test="tab-codes"]')
  await page.click('[data-test="code-new"]')
  await page.fill('[data-test="code-label"]', 'Famille Lenoir')
  await page.fill('[data-test="code-free"]', '3')
  await page.click('[data-test="code-save"]')
  await page.waitForSelector('[data-test="code-row"]')
  const codeText = (await page.textContent('[data-test="code-row"] .code')).trim()
  check('the code shows with the service\'s 8 characters', /^[A-HJ-NP-Z2-9]{8}$/.test(codeText), codeText)
  await page.click('[data-test="delivery-rename"]')
  await page.fill('[data-test="delivery-name-input"]', 'Album des invités 2025')
  await page.click('[data-test="delivery-save"]')
  await page.waitForFunction(() => document.querySelector('[data-test="delivery-name"]')?.textContent === 'Album des invités 2025')
  await page.screenshot({ path: join(artefacts, 'delivery-page-codes.png') })
  const detail = await api(`/api/deliveries/${made.id}`)
  const codes = await api(`/api/access-codes/delivery/${made.id}`)
  check('the service holds the two items from two sessions, the code and the new name',
    detail.name === 'Album des invités 2025' && detail.sections.length === 1 &&
    JSON.stringify(detail.sections[0].photo_ids) === JSON.stringify([media.photos[1], media.photos[3]]) &&
    codes.length === 1 && codes[0].label === 'Famille Lenoir' && codes[0].free_downloads === 3,
    JSON.stringify({ detail, codes }))

  // Prices: a point and a French comma give the same cents.
  await page.click('[data-test="avatar"]')
  await page.click('[role="menuitem"]:has-text("Réglages")')
  await page.click('[data-test="settings-nav-shop"]')
  await page.waitForSelector('[data-test="product-row"]')
  for (const [typed, label] of [['19.99', 'Tirage A'], ['19,99', 'Tirage B']]) {
    await page.click('[data-test="product-new"]')
    await page.click('[data-test="product-type-print"]')
    await page.fill('[data-test="product-price"]', '')
    await page.click('[data-test="product-price"]')
    await page.keyboard.type(typed)
    await page.fill('[data-test="product-label"]', label)
    await page.click('[data-test="product-save"]')
    await page.waitForFunction((l) => [...document.querySelectorAll('[data-test="product-row"]')].some((r) => r.textContent.includes(l)), label)
  }
  const products = await api('/api/products')
  check('19.99 and "19,99" typed are both sent as 1999 cents',
    products.filter((p) => p.label.startsWith('Tirage')).map((p) => p.default_price_cents).join() === '1999,1999', JSON.stringify(products))
  const shown = await page.$$eval('[data-test="product-row"]', (rows) => rows.filter((r) => r.textContent.includes('Tirage'))
    .map((r) => r.querySelector('[data-test="product-row-price"]').textContent.replace(/[\u00a0\u202f]/g, ' ')))
  check('both read "19,99 €"', shown.join('|') === '19,99 €|19,99 €', JSON.stringify(shown))
  await page.click('[data-test="product-new"]')
  await page.click('[data-test="product-type-digital_pack"]')
  await page.fill('[data-test="product-pack"]', '2')
  await page.fill('[data-test="product-price"]', '1,15')
  check('the pack hint is worked out from the cents', (await page.textContent('[data-test="product-hint"]')) === 'Soit 0.58 € la photo.')
  await page.screenshot({ path: join(artefacts, 'product-form.png') })
  await page.click('.vt-modal__foot >> text=Annuler')
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
