// Sessions and clients in Debian's chromium against the stand-in: rename and
// protect a session from a sidebar right-click (a plain browser offers no
// deletion), a type renamed in the settings shows in the sidebar, the
// clients screen creates, edits and deletes a client, and the top bar's
// search brings a client far down the list to the middle and flashes it.
//   node tests/e2e/sessions.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, paths, signedInPage } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run

const FIRST = ['Alice', 'Bruno', 'Camille', 'Denis', 'Emma', 'Fabien', 'Gaelle', 'Henri']
const LAST = ['Arnaud', 'Blanc', 'Colin', 'Dubois', 'Vasseur']
const clientsSeed = LAST.flatMap((l) => FIRST.map((f) => ({ user: 'ses@example.test', name: `${f} ${l}`, email: `${f}.${l}@example.test`.toLowerCase() })))

const { base } = await run.standin('vantel-sessions-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
await run.main('sessions browser run', async () => {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'ses@example.test', password: 'pw-sessions', name: 'Nina Perrot' }],
    clients: clientsSeed,
    sessions: [
      { user: 'ses@example.test', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14', location: 'Annecy' },
      { user: 'ses@example.test', name: 'Portraits', type: 'portrait', shoot_date: '2025-04-02' },
    ],
  })
  const token = seed.users[0].token
  const get = (path) => call(base, 'GET', path, undefined, token)
  const [wedding] = seed.sessions

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 800 } })
  await page.goto(origin + '/')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="session-row"]').length === 2)

  // The menu from a sidebar right-click.
  const row = page.locator('[data-test="session-row"]', { hasText: 'Mariage Inès' })
  await row.click({ button: 'right' })
  await page.waitForSelector('[data-test="session-menu"]')
  const entries = await page.$$eval('[data-test="session-menu"] .item', (els) => els.map((e) => e.textContent.trim()))
  check('a plain browser: five entries, no deletion', entries.join('|') === 'Ouvrir la séance|Renommer|Protection…|Stockage…|Livraisons', entries.join('|'))
  await page.screenshot({ path: join(artefacts, 'session-menu-browser.png') })
  await page.mouse.click(700, 400)
  check('a press outside closes the menu', (await page.$('[data-test="session-menu"]')) === null)

  // Rename (every field of the session).
  await row.click({ button: 'right' })
  await page.click('[data-test="menu-rename"]')
  await page.waitForSelector('[data-test="session-form"]')
  check('the rename form holds the session', (await page.inputValue('[data-test="session-name-field"]')) === 'Mariage Inès' &&
    (await page.inputValue('[data-test="session-date-field"]')) === '14/06/2025' &&
    (await page.inputValue('[data-test="session-location-field"]')) === 'Annecy')
  await page.fill('[data-test="session-name-field"]', '  Mariage Inès & Paul ')
  await page.selectOption('[data-test="session-client-field"]', { label: 'Alice Arnaud' })
  await page.screenshot({ path: join(artefacts, 'session-form-browser.png') })
  await page.click('[data-test="session-save"]')
  await page.waitForSelector('[data-test="session-form"]', { state: 'detached' })
  await page.waitForFunction(() => [...document.querySelectorAll('[data-test="session-name"]')].some((e) => e.textContent === 'Mariage Inès & Paul'))
  const alice = (await get('/api/clients')).find((c) => c.name === 'Alice Arnaud')
  const renamed = await get(`/api/sessions/${wedding}`)
  check('the rename reached the service with the client', renamed.name === 'Mariage Inès & Paul' && renamed.client_id === alice.id &&
    renamed.location === 'Annecy' && renamed.shoot_date === '2025-06-14', JSON.stringify(renamed))

  // Protect.
  await row.click({ button: 'right' })
  await page.click('[data-test="menu-protect"]')
  await page.waitForSelector('[data-test="protect-on"]')
  check('the protection dialog marks "Non protégée" as current', (await page.textContent('[data-test="protect-off"]')).includes('Actuel'))
  await page.screenshot({ path: join(artefacts, 'session-protection-browser.png') })
  await page.click('[data-test="protect-on"]')
  await page.waitForSelector('[data-test="protect-on"]', { state: 'detached' })
  await page.waitForFunction(() => !!document.querySelector('[data-test="session-row"] .lock'))
  check('the session is protected on the service', (await get(`/api/sessions/${wedding}`)).delete_protected === true)
  await row.click({ button: 'right' })
  check('the menu shows the closed padlock', await page.$eval('[data-test="menu-protect"] svg', (s) => s.classList.contains('lucide-lock-icon')))
  await page.keyboard.press('Escape')
  check('Escape closes the menu', (await page.$('[data-test="session-menu"]')) === null)

  // A type renamed in the settings shows in the sidebar at once.
  await page.click('[data-test="settings"]')
  await page.waitForSelector('[data-test="session-types"]')
  await page.fill('[data-test="type-row"][data-type="mariage"] [data-test="type-label"]', 'Noces')
  const typeShown = await page.locator('[data-test="session-row"]', { hasText: 'Mariage Inès & Paul' }).locator('.type').textContent()
  check('the sidebar follows the type label', typeShown === 'NOCES', typeShown)
  await page.screenshot({ path: join(artefacts, 'session-types-browser.png') })

  // Clients: create, edit, delete. The list is the one loaded at sign-in
  // (a session's client changed since shows after the next load).
  await page.reload()
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="rail-clients"]')
  await page.waitForSelector('[data-test="client-row"]')
  check('the clients screen lists every client', (await page.$$('[data-test="client-row"]')).length === clientsSeed.length)
  const aliceRow = page.locator(`[id="client-${alice.id}"]`)
  check('a client with one session says so', (await aliceRow.locator('[data-test="client-count"]').textContent()).trim() === '1 séance')
  await page.click('[data-test="client-new"]')
  await page.fill('[data-test="client-name-field"]', '  Aaron Zidane ')
  await page.fill('[data-test="client-email-field"]', 'aaron@')
  await page.fill('[data-test="client-notes-field"]', 'Préfère le noir et blanc.')
  await page.click('[data-test="client-save"]')
  await page.waitForSelector('[data-test="client-form"]', { state: 'detached' })
  let made = (await get('/api/clients')).find((c) => c.name === 'Aaron Zidane')
  check('a new client: trimmed name, the e-mail as typed, no phone', made && made.email === 'aaron@' && made.phone === null &&
    made.notes === 'Préfère le noir et blanc.', JSON.stringify(made))
  const madeRow = page.locator(`[id="client-${made.id}"]`)
  await madeRow.hover()
  await madeRow.locator('[data-test="client-edit"]').click()
  await page.fill('[data-test="client-phone-field"]', '06 11 22 33 44')
  await page.fill('[data-test="client-email-field"]', '  ')
  await page.click('[data-test="client-save"]')
  await page.waitForSelector('[data-test="client-form"]', { state: 'detached' })
  made = (await get('/api/clients')).find((c) => c.id === made.id)
  check('the edit reached the service', made.phone === '06 11 22 33 44' && made.email === null, JSON.stringify(made))
  check('the row shows the phone, no e-mail', (await madeRow.locator('[data-test="client-contacts"]').textContent()).trim() === '06 11 22 33 440 séance')
  await page.screenshot({ path: join(artefacts, 'clients-browser.png') })
  await aliceRow.hover()
  await aliceRow.locator('[data-test="client-delete"]').click()
  await page.waitForSelector('[data-confirm]')
  await page.click('[data-confirm]')
  await page.waitForSelector('[data-confirm]', { state: 'detached' })
  const left = await get('/api/clients')
  check('the deleted client is gone; its session stays, detached', !left.some((c) => c.id === alice.id) &&
    (await get(`/api/sessions/${wedding}`)).client_id === null)

  // The search brings a client far down to the middle and flashes it.
  const target = left[left.length - 6]
  await page.click('[data-test="rail-library"]')
  await page.keyboard.press('Control+k')
  await page.keyboard.type(target.name)
  await page.waitForSelector('[data-test="result-client"]')
  await page.keyboard.press('Enter')
  const flashed = await page.waitForFunction((id) => document.getElementById('client-' + id)?.classList.contains('flash'), target.id)
    .then(() => true, () => false)
  const geometry = await page.evaluate((id) => {
    const r = document.getElementById('client-' + id).getBoundingClientRect()
    const c = document.querySelector('[data-test="content"]')
    const b = c.getBoundingClientRect()
    return { row: r.top + r.height / 2, middle: b.top + b.height / 2, scrolled: c.scrollTop }
  }, target.id)
  check('the client far down is centred and flashes', flashed && geometry.scrolled > 0 && Math.abs(geometry.row - geometry.middle) <= 2,
    JSON.stringify(geometry))
  await page.screenshot({ path: join(artefacts, 'clients-highlight-browser.png') })
  const cleared = await page.waitForFunction((id) => !document.getElementById('client-' + id)?.classList.contains('flash'), target.id,
    { timeout: 4000 }).then(() => true, () => false)
  check('the flash ends after 2.2 s', cleared)
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
