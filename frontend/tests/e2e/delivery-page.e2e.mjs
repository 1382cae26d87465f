// The delivery page in Debian's chromium against the stand-in (an account
// without any storage destination): real mouse drags in a section (4 px is
// a plain press and sends nothing; c dropped on a's left half sends one
// order, kept after a reload), publishing refused, a new code in the codes
// and share tabs, the message copied, an order unfolded and the activity
// filtered by code.
//   node tests/e2e/delivery-page.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, paths, signedInPage } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run

const NO_STORAGE = 'Configurez un stockage cloud avant de publier — sans stockage, la galerie restera vide.'
const { base } = await run.standin('vantel-delivery-page-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
await run.main('delivery page browser run', async () => {
  const email = 'page@example.test'
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email, password: 'pw-page', name: 'Atelier Margot', slug: 'atelier-margot' }],
    sessions: [{ user: email, name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' }],
  })
  const token = seed.users[0].token
  const session = seed.sessions[0]
  const media = await call(base, 'POST', '/__test/seed', {
    photos: ['IMG_0001.JPG', 'IMG_0002.JPG', 'IMG_0003.JPG'].map((name, i) =>
      ({ session_id: session, original_filename: name, position: i, date_taken: `2025:06:14 1${i}:00:00` })),
    deliveries: [{ user: email, name: 'Galerie des mariés', session_id: session, slug: 'galerie', theme: 'wedding', access_mode: 'code' }],
  })
  const [a, b, c] = media.photos
  const delivery = media.deliveries[0]
  const parts = await call(base, 'POST', '/__test/seed', {
    sections: [{ delivery_id: delivery, name: 'Cérémonie', photo_ids: [a, b, c] }, { delivery_id: delivery, name: 'Repas', photo_ids: [] }],
    access_codes: [{ id: 'famille', delivery_id: delivery, code: 'FAMILLE2', label: 'Famille', free_downloads: 3 }],
    activity: [
      { delivery_id: delivery, event_type: 'page_view', code_id: 'famille' },
      { delivery_id: delivery, event_type: 'image_view', photo_id: b, code_id: 'famille' },
      { delivery_id: delivery, event_type: 'page_view' },
      { delivery_id: delivery, event_type: 'download', photo_id: b },
    ],
    orders: [{ delivery_id: delivery, code: 'FAMILLE2', status: 'paid', items: [
      { product_label: 'Fichier HD', item_type: 'digital_unit', photo_filename: 'IMG_0002.JPG', line_total_cents: 1250 },
    ] }],
  })
  const section = parts.sections[0]
  const api = (path) => fetch(`${base}${path}`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json())
  const writes = async () => (await call(base, 'GET', '/__test/requests')).filter((r) => r.method !== 'GET' && r.method !== 'OPTIONS')

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 860 }, locale: 'fr-FR' })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin })

  async function openPage() {
    await page.goto(origin + '/')
    await page.click('[data-test="rail-deliveries"]')
    await page.click('[data-test="delivery-card"]:has-text("Galerie des mariés")')
    await page.waitForSelector('[data-test="section-cell"]')
  }
  const order = () => page.$$eval('[data-test="section-cell"]', (cells) => cells.map((e) => e.dataset.pid))
  const box = async (id) => (await page.$(`[data-test="section-cell"][data-pid="${id}"]`)).boundingBox()

  await openPage()
  check('the page opens on its first section, in the service\'s order', JSON.stringify(await order()) === JSON.stringify([a, b, c]))
  await call(base, 'DELETE', '/__test/requests')

  // A press moved 4 px is a plain press.
  const ba = await box(a)
  await page.mouse.move(ba.x + ba.width / 2, ba.y + ba.height / 2)
  await page.mouse.down()
  await page.mouse.move(ba.x + ba.width / 2 + 4, ba.y + ba.height / 2, { steps: 4 })
  const ghostAt4 = await page.$('[data-test="drag-ghost"]')
  await page.mouse.up()
  await page.waitForTimeout(300)
  check('4 px then release: no ghost, no request, same order',
    ghostAt4 === null && (await writes()).length === 0 && JSON.stringify(await order()) === JSON.stringify([a, b, c]))

  // c onto the left half of a.
  const bc = await box(c)
  await page.mouse.move(bc.x + bc.width / 2, bc.y + bc.height / 2)
  await page.mouse.down()
  await page.mouse.move(bc.x + bc.width / 2 - 20, bc.y + bc.height / 2, { steps: 5 })
  await page.mouse.move(ba.x + ba.width * 0.25, ba.y + ba.height / 2, { steps: 20 })
  const during = await page.evaluate(() => ({
    ghost: !!document.querySelector('[data-test="drag-ghost"]'),
    bar: document.querySelector('[data-test="insert-bar"]')?.dataset.side ?? null,
    veil: !!document.querySelector('[data-test="drag-veil"]'),
    selectionRefused: !document.body.dispatchEvent(new Event('selectstart', { bubbles: true, cancelable: true })),
  }))
  await page.screenshot({ path: join(artefacts, 'delivery-page-drag.png') })
  await page.mouse.up()
  await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('[data-test="section-cell"]')].map((e) => e.dataset.pid)) === want,
    JSON.stringify([c, a, b]), { timeout: 5000 })
  check('while dragging: the ghost, the bar before a, the dragged cell dimmed, no text selection',
    during.ghost && during.bar === 'before' && during.veil && during.selectionRefused,
    JSON.stringify(during))
  await page.waitForTimeout(300)
  const sent = await writes()
  check('one request: the whole new order c, a, b', sent.length === 1 && sent[0].method === 'PUT' &&
    sent[0].path === `/api/sections/${section}/photos/order` && JSON.stringify(JSON.parse(sent[0].body).photoIds) === JSON.stringify([c, a, b]),
    JSON.stringify(sent))
  check('text selection is back after the drop, the drag layer hidden', await page.evaluate(() =>
    document.body.dispatchEvent(new Event('selectstart', { bubbles: true, cancelable: true })) &&
    !document.querySelector('[data-test="drag-ghost"], [data-test="drag-veil"], [data-test="insert-bar"]')))
  await page.reload()
  await openPage()
  check('the order is kept after a reload', JSON.stringify(await order()) === JSON.stringify([c, a, b]))
  await page.screenshot({ path: join(artefacts, 'delivery-page-sections.png') })

  // Publishing without any destination.
  await call(base, 'DELETE', '/__test/requests')
  await page.waitForSelector('[data-test="draft-storage"]')
  await page.click('[data-test="tab-settings"]')
  await page.click('[data-test="settings-published"]')
  await page.waitForSelector('[data-test="delivery-error-line"]')
  check('publishing is refused with the storage message, nothing sent',
    (await page.textContent('[data-test="delivery-error-line"]')).trim() === NO_STORAGE && (await writes()).length === 0)
  check('the service still holds the delivery unpublished', (await api(`/api/deliveries/${delivery}`)).is_published === false)

  // A new code: in the codes list and the share tab.
  await page.click('[data-test="tab-codes"]')
  await page.click('[data-test="code-new"]')
  await page.fill('[data-test="code-label"]', 'Témoins')
  await page.click('[data-test="code-save"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="code-row"]').length === 2)
  const codes = await api(`/api/access-codes/delivery/${delivery}`)
  const made = codes.find((x) => x.label === 'Témoins')
  const rows = await page.$$eval('[data-test="code-row"]', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()))
  check('the new code appears with the service\'s text', !!made && rows.some((r) => r.includes(made.code) && r.includes('Témoins')), JSON.stringify(rows))
  check('the codes badge counts both', (await page.textContent('[data-test="tab-badge-codes"]')).trim() === '2')
  await page.click('[data-test="tab-share"]')
  const message = `Bonjour, voici votre livraison « Galerie des mariés » : ${base}/atelier-margot/galerie\nCode d'accès : ${codes[0].code}`
  check('the share message names the address and the first code',
    (await page.inputValue('[data-test="share-message"]')) === message, await page.inputValue('[data-test="share-message"]'))
  await page.click('[data-test="copy-share-message"]')
  await page.waitForFunction(() => document.querySelector('[data-test="copy-share-message"]')?.textContent.includes('Copié'))
  check('the message is on the clipboard', (await page.evaluate(() => navigator.clipboard.readText())) === message)
  const whatsapp = await page.getAttribute('[data-test="share-whatsapp"]', 'href')
  check('WhatsApp gets the message in `text`', whatsapp === `https://wa.me/?text=${encodeURIComponent(message)}`, whatsapp)
  await page.screenshot({ path: join(artefacts, 'delivery-page-share.png') })

  // An order unfolded; the activity filtered by code.
  await page.click('[data-test="tab-orders"]')
  await page.click('[data-test="order-row"]')
  await page.waitForSelector('[data-test="order-line"]')
  check('the order unfolds into its line', (await page.textContent('[data-test="order-line"]')).includes('IMG_0002.JPG'))
  await page.click('[data-test="tab-activity"]')
  const tile = (key) => page.$eval(`[data-test="count-${key}"]`, (e) => e.querySelector('span').textContent)
  const whole = [await tile('page_view'), await tile('image_view'), await tile('download')]
  await page.selectOption('[data-test="activity-filter"]', 'famille')
  await page.waitForFunction(() => document.querySelector('[data-test="count-download"] span')?.textContent === '0')
  const family = [await tile('page_view'), await tile('image_view'), await tile('download')]
  check('the whole delivery, then the family code\'s activity', whole.join() === '2,1,1' && family.join() === '1,1,0', JSON.stringify({ whole, family }))
  await page.screenshot({ path: join(artefacts, 'delivery-page-activity.png') })
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
