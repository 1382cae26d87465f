// The site's page tree in Debian's chromium against the stand-in: the first
// opening builds the starter from the covers in one save; dragging a page
// and a block with the mouse reorders them and one save 800 ms later holds
// the new order, which a reload brings back.
//   node tests/e2e/site.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, paths, signedInPage } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

const { base } = await run.standin('vantel-site-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
const api = (path, init = {}) => fetch(`${base}${path}`, { headers: { 'Content-Type': 'application/json' }, ...init }).then((r) => r.json())
await run.main('site browser run', async () => {
  const email = 'site@example.test'
  const seed = await api('/__test/seed', {
    method: 'POST',
    body: JSON.stringify({
      users: [{ email, password: 'pw-site', name: 'Atelier Margot' }],
      sessions: [
        { user: email, name: 'Mariage Inès & Paul', type: 'mariage', shoot_date: '2025-06-14' },
        { user: email, name: 'Portraits', type: 'portrait', shoot_date: '2025-04-02' },
      ],
    }),
  })
  const token = seed.users[0].token
  await api('/__test/seed', {
    method: 'POST',
    body: JSON.stringify({ photos: [0, 1, 2].map((i) => ({ session_id: seed.sessions[0], position: i })).concat([{ session_id: seed.sessions[1] }]) }),
  })
  const puts = async () => (await api('/__test/requests')).filter((r) => r.method === 'PUT' && r.path === '/api/site' && r.status === 200)

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 800 } })
  await page.goto(origin + '/')
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="rail-site"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="tree-page"]').length === 4)
  const titles = () => page.$$eval('[data-test="tree-title"]', (els) => els.map((e) => e.textContent))
  const blocks = () => page.$$eval('[data-test="tree-block"]', (els) => els.map((e) => e.textContent.trim()))
  check('the first opening shows the starter\'s four pages', JSON.stringify(await titles()) === JSON.stringify(['Accueil', 'À propos', 'Galeries clients', 'Contact']),
    JSON.stringify(await titles()))
  check('the home page holds the hero and the gallery of the covers', JSON.stringify(await blocks()) === JSON.stringify(['Couverture', 'Grille de photos']),
    JSON.stringify(await blocks()))
  for (let i = 0; i < 20 && (await puts()).length === 0; i++) await sleep(100)
  const starter = await puts()
  check('the starter is saved in one PUT', starter.length === 1, String(starter.length))
  await page.screenshot({ path: join(artefacts, 'site-tree-browser.png') })

  /** Drags the row's centre to the upper or lower quarter of the target row with the mouse. */
  async function dragRow(selector, from, to, lower) {
    const rows = await page.$$(selector)
    const a = await rows[from].boundingBox()
    const b = await rows[to].boundingBox()
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
    await page.mouse.down()
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2 + 4, { steps: 2 })
    const y = b.y + (lower ? b.height * 0.75 : b.height * 0.25)
    await page.mouse.move(b.x + b.width / 2, y, { steps: 8 })
    await page.mouse.up()
    return Date.now()
  }

  /** Waits for a PUT beyond the first `count`; answers the list and when it was seen (ms after `since`). */
  async function nextPut(count, since) {
    for (;;) {
      const list = await puts()
      if (list.length > count) return { list, elapsed: Date.now() - since }
      if (Date.now() - since > 5000) return { list, elapsed: Infinity }
      await sleep(40)
    }
  }

  const before = (await puts()).length
  const dropped = await dragRow('[data-test="tree-page"]', 0, 2, true)
  await page.waitForFunction(() => document.querySelector('[data-test="tree-page"] [data-test="tree-title"]')?.textContent === 'À propos', null, { timeout: 3000 })
    .catch(() => {})
  check('the first page dropped on the lower half of the third goes there',
    JSON.stringify(await titles()) === JSON.stringify(['À propos', 'Galeries clients', 'Accueil', 'Contact']), JSON.stringify(await titles()))
  const pageSave = await nextPut(before, dropped)
  const sent = pageSave.list.at(-1) && JSON.parse(pageSave.list.at(-1).body).config
  check('one PUT about 800 ms later holds the new order',
    pageSave.list.length === before + 1 && pageSave.elapsed >= 750 && pageSave.elapsed < 3000 &&
    JSON.stringify(sent.pages.map((p) => p.title)) === JSON.stringify(['À propos', 'Galeries clients', 'Accueil', 'Contact']),
    JSON.stringify({ n: pageSave.list.length - before, elapsed: pageSave.elapsed }))

  const afterPages = (await puts()).length
  const blockDropped = await dragRow('[data-test="tree-block"]', 1, 0, false)
  await page.waitForFunction(() => document.querySelector('[data-test="tree-block"]')?.textContent?.trim() === 'Grille de photos', null, { timeout: 3000 })
    .catch(() => {})
  check('the gallery dropped on the upper half of the hero comes first', JSON.stringify(await blocks()) === JSON.stringify(['Grille de photos', 'Couverture']),
    JSON.stringify(await blocks()))
  const blockSave = await nextPut(afterPages, blockDropped)
  const home = blockSave.list.at(-1) && JSON.parse(blockSave.list.at(-1).body).config.pages.find((p) => p.slug === '')
  check('one PUT holds the block order', blockSave.list.length === afterPages + 1 && home &&
    JSON.stringify(home.blocks.map((b) => b.type)) === JSON.stringify(['gallery', 'hero']), JSON.stringify(home?.blocks?.map((b) => b.type)))
  await page.screenshot({ path: join(artefacts, 'site-tree-dragged-browser.png') })

  await page.reload()
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="rail-site"]')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="tree-page"]').length === 4)
  check('a reload brings the same tree back', JSON.stringify(await titles()) === JSON.stringify(['À propos', 'Galeries clients', 'Accueil', 'Contact']),
    JSON.stringify(await titles()))
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
