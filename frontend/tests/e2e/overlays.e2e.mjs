// Overlays own the keyboard, in Debian's chromium against the stand-in (its
// managed storage an s3rver holding the photos' thumbnails and previews):
// the table of overlays.json, each case opened from a control behind it
// with real presses and keys (a confirmation, the viewer, the loupe's
// viewer, a session menu, the user menu, the search panel, a form dialog,
// the site's photo picker, a confirmation over a dialog). The desktop
// window runs the same table (overlays.desktop.e2e.py).
//   node tests/e2e/overlays.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { browserRun, call, hasCommand, paths, s3Put, signedInPage, until } from './support.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const TABLE = JSON.parse(readFileSync(join(here, 'overlays.json'), 'utf8'))
const PROBE = readFileSync(join(here, 'overlay-probe.js'), 'utf8')
const BUCKET = 'overlays-e2e'
const { artefacts, root } = paths
const photoId = (n) => `0c0c0000-0000-4000-8000-${String(n).padStart(12, '0')}`
const fill = (s) => (typeof s === 'string' ? s.replace(/\{p(\d+)\}/g, (_, n) => photoId(Number(n))) : s)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const json = JSON.stringify

const run = browserRun([[hasCommand('ffmpeg'), 'ffmpeg (Debian package ffmpeg)']])
const { check } = run
const { tmp, s3, base, origin } = await run.managedStorage('overlays-e2e', BUCKET)
const browser = await run.chromium()

await run.main('overlays browser run', async () => {
  const { user, sessions, photos: count, message } = TABLE.account
  const seeded = await call(base, 'POST', '/__test/seed', {
    users: [user], sessions: sessions.map((s) => ({ ...s, user: user.email })),
    siteMessages: [{ ...message, user: user.email }],
  })
  const token = seeded.users[0].token
  const userId = seeded.users[0].id
  const photos = Array.from({ length: count }, (_, i) => ({
    id: photoId(i + 1), session_id: seeded.sessions[0], original_filename: `IMG_000${i + 1}.JPG`, format: 'jpg',
    width: 3000, height: 2000, sync_state: 'synced', position: i,
  }))
  photos.push({ id: photoId(9), session_id: seeded.sessions[1], original_filename: 'MARIAGE.JPG', format: 'jpg', width: 2000, height: 3000 })
  await call(base, 'POST', '/__test/seed', { photos })
  for (const [i, p] of photos.entries()) {
    const out = join(tmp, `p${i}.jpg`)
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=360x240`, '-frames:v', '1', '-q:v', '5', '-y', out])
    for (const f of ['thumb.jpg', 'preview.jpg', 'web.jpg']) await s3Put(root, s3.endpoint, BUCKET, `${userId}/${p.id}/v1/${f}`, readFileSync(out))
  }

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1440, height: 900 } })
  await page.goto(origin + '/')
  await page.waitForSelector('[data-test="session-row"]')

  const probe = (op, sel, text = null) => page.evaluate(`(() => { const ARGS = ${json([op, fill(sel), text])}; ${PROBE} })()`)
  const key = (k) => page.keyboard.press(k === 'Space' ? ' ' : k)
  const apiCalls = async () => (await call(base, 'GET', '/__test/requests')).filter((r) => r.path.startsWith('/api/') && r.method !== 'OPTIONS')
  async function step(s) {
    if (s.click) await page.locator(fill(s.click)).last().click()
    else if (s.clickText) await page.locator(fill(s.clickText[0])).filter({ hasText: s.clickText[1] }).first().click()
    else if (s.right) await page.locator(fill(s.right[0])).filter({ hasText: s.right[1] }).first().click({ button: 'right' })
    else if (s.key) await key(s.key)
    else if (s.type) await page.keyboard.type(s.type)
    else if (s.wait) await until(s.wait, () => probe('present', s.wait))
    else if (s.gone) await until(`${s.gone} gone`, async () => !(await probe('present', s.gone)))
    else if (s.text) await until(`${s.text[1]} in ${s.text[0]}`, async () => ((await probe('text', s.text[0])) ?? '').includes(s.text[1]))
    else throw new Error(`unknown step ${json(s)}`)
  }

  for (const [n, c] of TABLE.cases.entries()) {
    try {
      for (const s of c.before ?? []) await step(s)
      for (const s of c.open) await step(s)
      await until(`the focus in ${c.focus}`, () => probe('focused', c.focus), 3000).catch(() => {})
      check(`${c.name}: opening puts the focus on ${c.focus}`, await probe('focused', c.focus), await probe('active'))
      await page.waitForFunction(() => [...document.images].every((i) => i.complete))
      await sleep(300)
      await probe('mark', c.overlay)
      const calls = (await apiCalls()).length
      for (const k of c.keys ?? TABLE.keys) await key(k)
      await sleep(1200)
      const changed = await probe('diff', c.overlay)
      const sent = (await apiCalls()).slice(calls).map((r) => `${r.method} ${r.path}`)
      check(`${c.name}: ${(c.keys ?? TABLE.keys).join(', ')} change nothing behind it`, changed.length === 0, json(changed))
      check(`${c.name}: …and send no request`, sent.length === 0, json(sent))
      check(`${c.name}: …and the focus stays inside`, await probe('inside', c.overlay), await probe('active'))
      for (const s of c.after ?? []) await step(s)
      const tabs = []
      let inside = true
      for (let i = 0; i < 12; i++) {
        await key(i % 4 === 3 ? 'Shift+Tab' : 'Tab')
        tabs.push(await probe('active'))
        inside &&= await probe('inside', c.overlay)
      }
      check(`${c.name}: twelve Tabs stay inside`, inside, json(tabs))
      await page.screenshot({ path: join(artefacts, `overlays-${n + 1}.png`) })
      for (const [i, s] of c.close.entries()) {
        await key(s.key)
        if (s.gone) await until(`${s.gone} gone`, async () => !(await probe('present', s.gone)), 3000).catch(() => {})
        await until(`the focus on ${s.focus}`, () => probe('focused', s.focus), 3000).catch(() => {})
        const ok = (!s.gone || !(await probe('present', s.gone))) && (!s.still || (await probe('present', s.still))) && (await probe('focused', s.focus))
        check(`${c.name}: Escape ${i + 1} closes ${s.gone ? 'the top overlay only' : 'nothing more'}, the focus on ${s.focus}`, ok, await probe('active'))
      }
    } catch (e) {
      run.fail(c.name, e)
      await page.screenshot({ path: join(artefacts, `overlays-${n + 1}-failed.png`) })
    }
  }
  check('no page errors', errors.length === 0, errors.join('; '))
  await context.close()
})
