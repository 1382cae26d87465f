// The settings page in Debian's chromium against the stand-in, whose managed
// storage lives on a real S3 server (s3rver, in this process): the page opens
// on Application and a theme applies at once; in Stockage an own destination
// is added, the managed storage is created in one click and shows its usage
// (objects put under the account's prefix, read with the aws CLI), the
// public-gallery choice is read back from the profile, the own destination is
// disconnected without a typed word, and the managed storage is destroyed
// with "SUPPRIMER" (its objects gone); in Boutique the catalogue and the
// payment state, refreshed when the window regains the focus after the
// stand-in's onboarding page.
//   node tests/e2e/settings.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { execFile } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { browserRun, paths, signedInPage } from './support.mjs'

const { artefacts, dist, root } = paths
const s3Package = resolve(root, 'tests/s3/package.json')
const MANAGED_BUCKET = 'e2e-settings-managed'
const OWN_BUCKET = 'e2e-settings-own'

const which = (tool) => (process.env.PATH ?? '').split(':').some((d) => existsSync(join(d, tool)))
const run = browserRun([
  [existsSync(resolve(root, 'tests/s3/node_modules/s3rver')), 's3rver (npm ci in tests/s3)'],
  [which('aws'), 'the aws CLI (Debian package awscli)'],
])
const { check } = run
const s3dir = mkdtempSync(join(tmpdir(), 'vantel-settings-s3-'))
run.atEnd(() => rmSync(s3dir, { recursive: true, force: true }))
const S3rver = createRequire(s3Package)('s3rver')
const s3 = new S3rver({
  port: 0, address: '127.0.0.1', silent: true, directory: s3dir, vhostBuckets: false,
  configureBuckets: [{ name: MANAGED_BUCKET }, { name: OWN_BUCKET }],
})
const endpoint = `http://127.0.0.1:${(await s3.run()).port}`
run.atEnd(() => s3.close())
// The aws CLI as an independent client (asynchronous: the S3 server runs in this process).
const aws = (...args) => new Promise((ok, ko) => execFile('aws', ['--endpoint-url', endpoint, 's3api', ...args], {
  env: { ...process.env, AWS_ACCESS_KEY_ID: 'S3RVER', AWS_SECRET_ACCESS_KEY: 'S3RVER', AWS_DEFAULT_REGION: 'us-east-1', AWS_EC2_METADATA_DISABLED: 'true' },
}, (e, out, err) => (e ? ko(new Error(`aws ${args[0]}: ${err || e.message}`)) : ok(out.trim() ? JSON.parse(out) : null))))
const keysIn = async (bucket, prefix = '') =>
  ((await aws('list-objects-v2', '--bucket', bucket, '--prefix', prefix))?.Contents ?? []).map((o) => o.Key)

const { base } = await run.standin('vantel-settings-e2e-', ['--web', dist, '--s3-endpoint', endpoint, '--s3-bucket', MANAGED_BUCKET],
  { VANTEL2_S3_ACCESS_KEY: 'S3RVER', VANTEL2_S3_SECRET_KEY: 'S3RVER' })
const browser = await run.chromium()
const api = async (method, path, token, body) => {
  const r = await fetch(`${base}${path}`, {
    method, headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  return r.json()
}
const norm = (t) => (t ?? '').replace(/[\s\u00a0\u202f]+/g, ' ').trim()

await run.main('settings run', async () => {
  const seed = await api('POST', '/__test/seed', undefined, {
    users: [{ email: 'set@example.test', password: 'pw-settings', name: 'Nina Roux' }],
    sessions: [{ user: 'set@example.test', name: 'Mariage Léa', type: 'mariage', shoot_date: '2025-06-14' }],
    products: [
      { user: 'set@example.test', type: 'digital_pack', label: 'Pack 10 photos', default_price_cents: 4900, pack_size: 10, default_on: true },
      { user: 'set@example.test', type: 'print', label: 'Tirage 20×30', default_price_cents: 1850 },
    ],
  })
  const { token, id: userId } = seed.users[0]

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 860 } })
  await page.goto(`${base}/app/`)
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="settings"]')
  await page.waitForSelector('[data-test="theme-row"]')
  check('the page opens on Application with four sections in a plain browser',
    norm(await page.textContent('[data-test="settings-title"]')) === 'Application' &&
    (await page.$$eval('[data-test^="settings-nav-"]', (b) => b.map((x) => x.textContent.trim()))).join() === 'Application,Stockage,Filigrane,Boutique')

  // A theme applies at once and is kept on the device.
  const canvas = () => page.evaluate(() => getComputedStyle(document.querySelector('[data-test="settings-view"]').parentElement).backgroundColor)
  const before = await canvas()
  await page.click('[data-test="theme-option"][data-theme-id="white"]')
  const applied = await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('vantel2-theme')])
  check('"Vantel white" applies at once and is kept', applied.join() === 'white,white' && (await canvas()) !== before, `${applied} ${before}`)
  await page.screenshot({ path: join(artefacts, 'settings-application.png') })
  await page.click('[data-test="theme-option"][data-theme-id="dark"]')

  // Stockage: nothing yet.
  await page.click('[data-test="settings-nav-storage"]')
  await page.waitForSelector('[data-test="storage-empty"]')
  check('no destination: the summary and the empty state, no backup centre',
    norm(await page.textContent('[data-test="storage-summary-title"]')) === 'Aucun stockage cloud configuré' &&
    !(await page.$('[data-test="storage-backup-center"]')))

  // An own destination through the dialogs.
  await page.click('[data-test="storage-add"]')
  await page.click('[data-test="choice-external"]')
  for (const [field, value] of [['dest-name', 'S3 maison'], ['dest-endpoint', endpoint], ['dest-bucket', OWN_BUCKET], ['dest-access', 'S3RVER'], ['dest-secret', 'S3RVER']]) {
    await page.fill(`[data-test="${field}"]`, value)
  }
  await page.click('[data-test="dest-save"]')
  await page.waitForSelector('[data-test="own-row"]')
  check('the own destination is listed, untested in a plain browser, its endpoint without the scheme',
    norm(await page.textContent('[data-test="own-where"]')) === `${OWN_BUCKET} · ${endpoint.slice('http://'.length)}` &&
    norm(await page.textContent('[data-test="own-row"] [data-test="dest-status"]')) === 'Non testé' &&
    norm(await page.textContent('[data-test="storage-summary-title"]')) === '1 emplacement cloud configuré')

  // The managed storage in one click, with the usage of what its prefix holds.
  const body = join(s3dir, 'body.bin')
  writeFileSync(body, Buffer.alloc(1536, 7))
  for (const key of [`${userId}/a/v1/thumb.jpg`, `${userId}/a/v1/web.jpg`, 'someone-else/b/v1/web.jpg']) {
    await aws('put-object', '--bucket', MANAGED_BUCKET, '--key', key, '--body', body)
  }
  await page.click('[data-test="storage-add"]')
  await page.click('[data-test="choice-managed"]')
  await page.waitForSelector('[data-test="usage-files"]')
  const usage = [norm(await page.textContent('[data-test="usage-text"]')), norm(await page.textContent('[data-test="usage-files"]'))]
  check('the managed storage is created and shows its usage against the 5 Go quota',
    usage[0] === '3.0 Ko utilisés sur 5.0 Go' && usage[1] === '2 fichiers', JSON.stringify(usage))
  check('the summary counts two configured locations', norm(await page.textContent('[data-test="storage-summary-title"]')) === '2 emplacements cloud configurés')
  await page.screenshot({ path: join(artefacts, 'settings-storage.png'), fullPage: true })

  // The public-gallery destination, read back from the profile.
  const dests = await api('GET', '/api/s3-destinations', token)
  const own = dests.find((d) => !d.managed)
  const managed = dests.find((d) => d.managed)
  check('the public list shows the first destination while none is chosen', (await page.inputValue('[data-test="public-select"]')) === own.id)
  await page.selectOption('[data-test="public-select"]', managed.id)
  await page.waitForFunction(() => !document.querySelector('[data-test="public-select"]').disabled)
  check('the choice is saved in the profile', (await api('GET', '/api/auth/me', token)).public_s3_destination_id === managed.id)
  await page.reload()
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="settings"]')
  await page.click('[data-test="settings-nav-storage"]')
  await page.waitForSelector('[data-test="public-select"]')
  check('after a reload the list shows the saved choice', (await page.inputValue('[data-test="public-select"]')) === managed.id)

  // Disconnecting the own destination beside the managed storage asks no typed word.
  await page.click('[data-test="own-disconnect"]')
  check('disconnecting beside the managed storage asks no typed word', !(await page.$('.vt-confirm__typed input')))
  await page.click('[data-confirm]')
  await page.waitForSelector('[data-test="own-row"]', { state: 'detached' })
  check('the own destination is disconnected on the service', (await api('GET', '/api/s3-destinations', token)).length === 1)
  check('the managed storage keeps its files', (await keysIn(MANAGED_BUCKET, `${userId}/`)).length === 2)

  // Destroying the managed storage needs "SUPPRIMER".
  await page.click('[data-test="managed-destroy"]')
  const confirm = '[data-confirm]'
  check('the destruction is refused until "SUPPRIMER" is typed', await page.isDisabled(confirm))
  await page.fill('.vt-confirm__typed input', 'supprimer')
  check('a lower-case word does not do', await page.isDisabled(confirm))
  await page.fill('.vt-confirm__typed input', 'SUPPRIMER')
  await page.screenshot({ path: join(artefacts, 'settings-destroy.png') })
  await page.click(confirm)
  await page.waitForSelector('[data-test="storage-empty"], [data-test="destroy-error"]')
  const refused = await page.$('[data-test="destroy-error"]')
  check('the destruction succeeds', !refused, refused && (await refused.textContent()))
  check('the managed storage is destroyed: its objects gone, the others kept, the profile choice forgotten',
    (await keysIn(MANAGED_BUCKET, `${userId}/`)).length === 0 && (await keysIn(MANAGED_BUCKET, 'someone-else/')).length === 1 &&
    (await api('GET', '/api/auth/me', token)).public_s3_destination_id === null)

  // Boutique: the catalogue and the payment state refreshed on coming back.
  await page.click('[data-test="settings-nav-shop"]')
  await page.waitForSelector('[data-test="product-row"]')
  const rows = await page.$$eval('[data-test="product-row"]', (r) => r.map((x) => [
    x.querySelector('[data-test="product-label-text"]').textContent, x.querySelector('[data-test="product-type-line"]').textContent,
    x.querySelector('[data-test="product-row-price"]').textContent.replace(/[\u00a0\u202f]/g, ' ')]))
  check('the catalogue lists the products in order with their types and prices', JSON.stringify(rows) === JSON.stringify([
    ['Fichier Haute Définition', "À l'unité", rows[0]?.[2]], ['Pack 10 photos', 'Pack · 10 photos', '49 €'], ['Tirage 20×30', 'Tirage', '18,50 €']]),
  JSON.stringify(rows))
  check('payments configured but not connected', norm(await page.textContent('[data-test="payments-state"]')) === 'Non connecté' &&
    norm(await page.textContent('[data-test="payments-onboard"]')) === 'Connecter mon compte Stripe')
  const [provider] = await Promise.all([context.waitForEvent('page'), page.click('[data-test="payments-onboard"]')])
  await provider.waitForLoadState()
  await provider.click('button[value="0"]')
  await provider.waitForSelector('text=Compte relié')
  await provider.close()
  await page.bringToFront()
  // The page learns the new state only when its window gains the focus again.
  const refreshed = await page.waitForFunction(() => document.querySelector('[data-test="payments-state"]').textContent.includes('Validation'),
    null, { timeout: 3000 }).then(() => true, () => false)
  if (!refreshed) await page.evaluate(() => window.dispatchEvent(new Event('focus')))
  await page.waitForFunction(() => document.querySelector('[data-test="payments-state"]').textContent.includes('Validation'), null, { timeout: 5000 })
  check('coming back from the onboarding page shows the connected state in test mode',
    norm(await page.textContent('[data-test="payments-onboard"]')) === 'Continuer la configuration' && !!(await page.$('[data-test="payments-test-mode"]')))
  await page.screenshot({ path: join(artefacts, 'settings-shop.png'), fullPage: true })
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
