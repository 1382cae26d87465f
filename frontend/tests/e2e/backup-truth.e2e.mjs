// What the interface says about backups and connections holds, in Debian's
// chromium with a scripted desktop bridge over the stand-in: the storage
// commands answer from a small in-page model of two destinations (which item
// each holds, which endpoint is down), so the same screens as in the desktop
// window run in the other engine.
// 1. The destination form drops its test result, green or red, when a field
//    changes.
// 2. A destination edited to a bucket that does not exist reads "Erreur",
//    the summary and the sidebar count one connected location, the items are
//    not saved; edited back, all is green.
// 3. A session deletion stopped by a destination that is down: the items
//    whose objects went read "Pas encore sauvegardée", that destination's dot
//    turns red, the backup centre fills them back.
// 4. Emptying a trash whose local folders stay ("Fichiers locaux non
//    supprimés : …"): never a success, "Réessayer" until the files go.
// 5. The deletion warning of a session left with trashed photos counts them.
//   node tests/e2e/backup-truth.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { browserRun, call, paths } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run

const uid = (n) => `0a1b2c3d-0000-4000-8000-${String(n).padStart(12, '0')}`
const WEDDING = [uid(1), uid(2)]
const PORTRAITS = [uid(3)]
const TRASHED = [uid(4), uid(5)]
const A = { name: 'S3 A', endpoint: 'http://a.s3.test', bucket: 'truth-a' }
const B = { name: 'S3 B', endpoint: 'http://b.s3.test', bucket: 'truth-b' }

/** The scripted bridge: storage commands answered from `window.__s3`. */
function bridge({ apiBase, token, held }) {
  const handlers = {}
  const s3 = { down: new Set(), held: Object.fromEntries(Object.entries(held).map(([b, ids]) => [b, new Set(ids)])), localLeft: false }
  window.__s3 = s3
  const reach = (c) => (s3.down.has(c.endpoint) ? 'connect timeout' : s3.held[c.bucket] ? null : 'Service error (HTTP 404): NoSuchBucket')
  const itemOf = (key) => key.split('/').at(-3)
  const answers = {
    get_cache_dir: () => '/home/e2e/Images/VantelLibrary',
    local_variants: () => ({}),
    check_s3_status: ({ s3Config }) => {
      const error = reach(s3Config)
      const n = error ? 0 : s3.held[s3Config.bucket].size
      return { connected: !error, totalObjects: n, totalSizeBytes: n * 1000, error }
    },
    analyze_backups: ({ sessions, s3Configs, accountPrefix }) => ({
      buckets: s3Configs.map((c) => {
        const error = reach(c)
        return { bucket: c.bucket, bytes: error ? 0 : s3.held[c.bucket].size * 1000, objects: error ? 0 : s3.held[c.bucket].size, reachable: !error, error }
      }),
      sessions: sessions.map((se) => ({
        sessionId: se.id,
        dests: s3Configs.map((c) => {
          const error = reach(c)
          if (error) return { bucket: c.bucket, validated: 0, total: se.images.length, missingKeys: [], error }
          const missing = se.images.filter((i) => !s3.held[c.bucket].has(i.id))
          return { bucket: c.bucket, validated: se.images.length - missing.length, total: se.images.length,
            missingKeys: missing.map((i) => `${accountPrefix}/${i.id}/v1/original.jpg`), error: null }
        }),
      })),
    }),
    backup_session: ({ sessionId, missingKeys, destConfig }) => {
      const emit = (event, payload) => (handlers[event] ?? []).forEach((h) => h({ sessionId, destId: destConfig.destId, bucket: destConfig.bucket, ...payload }))
      emit('backup-session-start', { total: missingKeys.length })
      for (const key of missingKeys) s3.held[destConfig.bucket].add(itemOf(key))
      emit('backup-session-complete', { done: missingKeys.length, total: missingKeys.length, failed: 0 })
      return missingKeys.length
    },
    delete_image_files: ({ uuids, s3Configs }) => {
      const failures = []
      for (const c of s3Configs) {
        const error = reach(c)
        if (error) failures.push(`${c.bucket} : connexion impossible (${error})`)
        else uuids.forEach((id) => s3.held[c.bucket].delete(id))
      }
      if (failures.length > 0) throw `Suppression cloud incomplète — les fichiers locaux ont été conservés. ${failures.join(' · ')}`
      if (s3.localLeft) throw `Fichiers locaux non supprimés : ${uuids.map((id) => `/home/e2e/Images/VantelLibrary/${id}`).join(', ')}`
      return uuids.length * 4
    },
  }
  window.__VANTEL2__ = {
    invoke: async (name, args) => {
      if (!answers[name]) throw `Command ${name} not found`
      return answers[name](args)
    },
    service: async (name) => (name === 'secret.get' ? token : null),
    listen: (event, handler) => ((handlers[event] ??= []).push(handler), () => {}),
    localFileUrl: (p) => 'vantel2-file://localhost' + p,
    apiBase, platform: 'linux', version: '0.2.1',
  }
}

const { base } = await run.standin('vantel-truth-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
await run.main('backup truth browser run', async () => {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'vrai@example.test', password: 'pw-truth', name: 'Véra Ité' }],
    sessions: [{ user: 'vrai@example.test', name: 'Mariage', shoot_date: '2025-07-05' }, { user: 'vrai@example.test', name: 'Portraits', shoot_date: '2025-06-01' }],
  })
  const token = seed.users[0].token
  const [weddingId, portraitsId] = seed.sessions
  const photo = (id, session_id, extra = {}) => ({ id, session_id, original_filename: `${id.slice(-2)}.jpg`, format: 'jpg', width: 640, height: 480,
    file_size_bytes: 2048, ...extra })
  await call(base, 'POST', '/__test/seed', {
    photos: [...WEDDING.map((id) => photo(id, weddingId)), ...PORTRAITS.map((id) => photo(id, portraitsId)),
      ...TRASHED.map((id) => photo(id, portraitsId, { is_trashed: true }))],
  })
  for (const [d, priority] of [[A, 0], [B, 1]]) {
    await call(base, 'POST', '/api/s3-destinations', { ...d, region: 'us-east-1', accessKeyId: 'k', secretAccessKey: 's', priority }, token)
  }
  const [aId, bId] = (await call(base, 'GET', '/api/s3-destinations', undefined, token)).map((d) => d.id)
  const all = [...WEDDING, ...PORTRAITS, ...TRASHED]

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } })
  await context.addInitScript(bridge, { apiBase: base, token, held: { [A.bucket]: all, [B.bucket]: all } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  await page.goto(origin + '/')
  const text = (sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim()).catch(() => null)
  const footerIs = (want) => page.waitForFunction((w) => document.querySelector('[data-test="storage-footer"]')?.textContent.replace(/\s+/g, ' ').trim() === w, want, { timeout: 10000 }).then(() => true, () => false)
  check('both destinations connect at start', await footerIs('2 emplacements connectés'), await text('[data-test="storage-footer"]'))

  const openStorage = async () => {
    await page.click('[data-test="settings"]')
    await page.click('[data-test="settings-nav-storage"]')
    await page.waitForSelector('[data-test="storage-summary-title"]')
  }
  const editB = async () => {
    await openStorage()
    await page.click(`[data-dest="${bId}"] [data-test="own-edit"]`)
    await page.waitForFunction(() => document.querySelector('[data-test="dest-secret"]')?.value === 's')
  }
  const result = () => text('[data-test="dest-test-result"]')
  const settled = () => page.waitForFunction(() => {
    const r = document.querySelector('[data-test="bc-recheck"]')
    return r && !r.disabled && !document.querySelector('[data-test="bc-stop"]')
  }, null, { timeout: 15000 })
  const closeCentre = async () => {
    await settled()
    await page.click('[data-test="bc-close"]')
    await page.waitForSelector('[data-test="bc-close"]', { state: 'detached' })
  }
  const marks = async (name) => {
    await page.locator('[data-test="session-row"]', { hasText: name }).click()
    await page.waitForSelector('[data-test="photo-cell"]')
    await page.click('[data-test="photo-cell"]')
    await page.waitForSelector('[data-test="insp-backup"]')
    return page.evaluate(() => ({
      dots: [...document.querySelectorAll('[data-test="backup-dot"]')].map((d) => d.dataset.state),
      head: document.querySelector('[data-test="insp-backup"]').textContent.replace(/\s+/g, ' ').trim(),
      colours: [...document.querySelectorAll('[data-test="insp-dot"]')].map((d) => d.dataset.color),
    }))
  }
  const headIs = (want) => page.waitForFunction((w) => document.querySelector('[data-test="insp-backup"]')?.textContent.replace(/\s+/g, ' ').trim() === w,
    want, { timeout: 10000 }).then(() => true, () => false)

  // 1. The form's test result follows its fields.
  await editB()
  await page.click('[data-test="dest-test"]')
  await page.waitForSelector('[data-test="dest-test-result"]')
  const green = await result()
  await page.fill('[data-test="dest-bucket"]', 'truth-b2')
  const goneGreen = (await page.$('[data-test="dest-test-result"]')) === null
  await page.click('[data-test="dest-test"]')
  await page.waitForSelector('[data-test="dest-test-result"]')
  const red = await result()
  await page.fill('[data-test="dest-endpoint"]', 'http://b2.s3.test')
  const goneRed = (await page.$('[data-test="dest-test-result"]')) === null
  check('the form: a green result goes when the bucket changes', green?.startsWith('Connecté — ') && goneGreen, green)
  check('the form: a red result goes when the endpoint changes', red === 'Service error (HTTP 404): NoSuchBucket' && goneRed, red)
  await page.screenshot({ path: join(artefacts, 'truth-form-browser.png') })
  await page.getByRole('button', { name: 'Annuler' }).click()
  await page.waitForSelector('[data-test="dest-name"]', { state: 'detached' })

  // 2. A bucket that does not exist.
  await editB()
  await page.fill('[data-test="dest-bucket"]', 'absent-bucket')
  await page.click('[data-test="dest-save"]')
  await page.waitForSelector('[data-test="bc-recheck"]')
  await closeCentre()
  await openStorage()
  await page.waitForFunction((id) => document.querySelector(`[data-dest="${id}"] [data-test="dest-status"]`)?.dataset.state === 'error', bId)
  const summary = await text('[data-test="storage-summary-title"]')
  check('a wrong bucket: Erreur on the row, one location connected', summary === '1 emplacement cloud connecté' &&
    (await footerIs('1 emplacement connecté')), `${summary} / ${await text('[data-test="storage-footer"]')}`)
  let m = await marks('Mariage')
  check('…and the items are not claimed saved', m.head === 'Pas encore sauvegardée · 2 copies' && m.dots.every((d) => d === 'unsaved'), JSON.stringify(m))
  await editB()
  await page.fill('[data-test="dest-bucket"]', B.bucket)
  await page.click('[data-test="dest-save"]')
  await page.waitForSelector('[data-test="bc-recheck"]')
  await closeCentre()
  m = await marks('Mariage')
  check('edited back: saved on two copies, both dots green', m.head === 'Sauvegardée · 2 copies' && m.colours.join() === 'green,green', JSON.stringify(m))

  // 3. A session deletion stopped by S3 B.
  await page.evaluate((e) => window.__s3.down.add(e), B.endpoint)
  await page.locator('[data-test="session-row"]', { hasText: 'Mariage' }).click({ button: 'right' })
  await page.click('[data-test="menu-delete"]')
  await page.fill('.vt-confirm__typed input', 'Mariage')
  await page.click('[data-confirm]')
  await page.waitForSelector('[data-test="delete-error"]')
  const stopped = await text('[data-test="delete-error"]')
  check('the deletion stops with the command\'s text', stopped === 'Suppression interrompue, la séance est conservée : Suppression cloud incomplète — ' +
    'les fichiers locaux ont été conservés. truth-b : connexion impossible (connect timeout)', stopped)
  await page.click('.vt-modal__close')
  await page.waitForSelector('[data-confirm]', { state: 'detached' })
  await page.locator('[data-test="session-row"]', { hasText: 'Mariage' }).click()
  await page.click('[data-test="photo-cell"]')
  const unsaved = await headIs('Pas encore sauvegardée · 2 copies')
  m = await marks('Mariage')
  const redDot = await page.waitForFunction(() => [...document.querySelectorAll('[data-test="insp-dot"]')].map((d) => d.dataset.color).join() === 'green,red',
    null, { timeout: 10000 }).then(() => true, () => false)
  check('the items whose objects went are not saved, S3 B\'s dot is red', unsaved && m.dots.every((d) => d === 'unsaved') && redDot, JSON.stringify(m))
  await page.screenshot({ path: join(artefacts, 'truth-deletion-browser.png') })
  await page.click('[data-test="storage-footer"]')
  await page.waitForSelector(`[data-test="bc-fill"][data-dest="${aId}"]`)
  await page.click(`[data-test="bc-fill"][data-dest="${aId}"]`)
  await page.waitForFunction((id) => document.querySelector(`[data-cell="${id}"] [data-state]`)?.dataset.state === 'synced', aId, { timeout: 15000 })
  const refilled = await page.evaluate((ids) => ids.every((id) => window.__s3.held['truth-a'].has(id)), WEDDING)
  check('the backup centre fills S3 A back', refilled)
  await page.evaluate((e) => window.__s3.down.delete(e), B.endpoint)
  await settled()
  await page.click('[data-test="bc-recheck"]')
  await closeCentre()
  m = await marks('Mariage')
  check('S3 B back and checked: saved again', m.head === 'Sauvegardée · 2 copies' && m.colours.join() === 'green,green', JSON.stringify(m))

  // 4. Emptying a trash whose local folders stay.
  await page.evaluate(() => (window.__s3.localLeft = true))
  await page.locator('[data-test="session-row"]', { hasText: 'Portraits' }).click()
  await page.click('[data-test="chip-trash"]')
  await page.click('[data-test="empty-trash"]')
  await page.fill('.vt-confirm__typed input', 'SUPPRIMER')
  await page.press('.vt-confirm__typed input', 'Enter')
  await page.waitForSelector('[data-test="empty-error"]')
  const left = `Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : Fichiers locaux non supprimés : ` +
    TRASHED.map((id) => `/home/e2e/Images/VantelLibrary/${id}`).join(', ')
  const shown = { error: await text('[data-test="empty-error"]'), message: await text('[data-test="empty-message"]'), button: await text('[data-confirm]') }
  check('the local folders left: their text, what remains, a retry', shown.error === left && shown.button === 'Réessayer' &&
    shown.message === "Les fichiers de 2 photos retirées de la corbeille n'ont pas pu être supprimés : ils restent sur votre ordinateur " +
    'ou dans vos stockages cloud. Réessayez pour les supprimer.', JSON.stringify(shown))
  await page.screenshot({ path: join(artefacts, 'truth-trash-browser.png') })
  await page.press('.vt-confirm__typed input', 'Enter')
  await page.waitForFunction(() => !document.querySelector('[data-confirm]')?.disabled)
  check('a second Enter is no success', (await page.$('[data-confirm]')) !== null && (await text('[data-test="library-error"]')) === left)
  await page.evaluate(() => (window.__s3.localLeft = false))
  await page.press('.vt-confirm__typed input', 'Enter')
  await page.waitForSelector('[data-confirm]', { state: 'detached' })
  check('once the files go it closes as a success', (await text('[data-test="status-message"]')) === '2 photos supprimées définitivement.' &&
    (await page.evaluate(() => localStorage.getItem('vantel2-pending-file-deletions'))) === null, await text('[data-test="status-message"]'))

  // 5. A session left with its trashed photo only.
  await page.click('[data-test="photo-cell"]')
  await page.keyboard.press('Delete')
  await page.click('[data-confirm]')
  await page.waitForSelector('[data-test="chip-trash"]')
  await page.locator('[data-test="session-row"]', { hasText: 'Portraits' }).click({ button: 'right' })
  await page.click('[data-test="menu-delete"]')
  await page.waitForFunction(() => !document.querySelector('[data-test="delete-warning"]')?.textContent.includes('(…)'))
  const warning = await text('[data-test="delete-warning"]')
  check('the deletion warning counts the trashed photo', warning?.startsWith('⚠️ Action définitive. Cette séance (1 photo, 2.0 Ko) sera supprimée'), warning)
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
