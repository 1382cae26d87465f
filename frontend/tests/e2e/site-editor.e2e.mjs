// The site editor in Debian's chromium against the stand-in:
// - a document and inbox full of markup run nothing and show literally, no
//   stored text reaches a CSS value, and the reply link is encoded;
// - typing in place saves once, 800 ms after the last key; Enter, pasting and
//   emptying a field store plain text; three photos picked in two sessions
//   keep their order; publishing shows "En ligne", then "Publié";
// - the page frame follows the device width (split, title size, columns).
//   node tests/e2e/site-editor.e2e.mjs      (after npm run build in frontend/ and webservice/)
import { join } from 'node:path'
import { EXPECTED_LAYOUT, HOSTILE, hostileDocument, layoutDocument, layoutOf } from './site-docs.mjs'
import { browserRun, carriesToken, paths, signedInPage } from './support.mjs'

const { artefacts } = paths
const run = browserRun()
const { check } = run
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const json = (v) => JSON.stringify(v)

const { base } = await run.standin('vantel-site-editor-e2e-')
const { origin } = await run.page(base)
const browser = await run.chromium()
const api = (path, init = {}) =>
  fetch(`${base}${path}`, { ...init, headers: { 'Content-Type': 'application/json', ...(init.headers ?? {}) } }).then((r) => r.json())
const seed = (body) => api('/__test/seed', { method: 'POST', body: json(body) })

const COLOURS = ['#a67c52', '#6d8a96', '#8f6f8a', '#7d8a6f', '#b06a4d', '#3d4754']
const svg = (i, w, h) =>
  'data:image/svg+xml,' + encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="100%" height="100%" fill="${COLOURS[i % 6]}"/></svg>`)

/** A browser context signed in with `token`, whose photo addresses are drawn pictures (the stand-in signs none). */
async function open(token, viewport = { width: 1280, height: 860 }) {
  const { context, page, errors } = await signedInPage(browser, token, { viewport })
  await context.route(/\/api\/photos\/session\/[^/]+\/urls$/, async (route) => {
    const sid = route.request().url().split('/').at(-2)
    const res = await fetch(`${base}/api/photos/session/${sid}`, { headers: { Authorization: `Bearer ${token}` } })
    const photos = res.ok ? await res.json() : []
    const urls = Object.fromEntries(photos.map((p, i) => [p.id, { thumbUrl: svg(i, 300, 300), previewUrl: svg(i, 1200, i % 2 ? 800 : 1500), webUrl: '' }]))
    await route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: json({ urls }) })
  })
  const requested = []
  page.on('request', (r) => requested.push(r.url()))
  await page.goto(origin + '/')
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="rail-site"]')
  await page.waitForSelector('[data-test="site-frame"]')
  return { context, page, errors, requested }
}

/** The successful PUT /api/site of one account, oldest first. */
async function puts(token) {
  const list = await api('/__test/requests')
  return list.filter((r) => r.method === 'PUT' && r.path === '/api/site' && r.status === 200 && carriesToken(r, token))
}

/** Waits for a PUT beyond the first `count`; answers the documents sent and when the first new one was seen (ms after `since`). */
async function nextPut(token, count, since, quiet = 1200) {
  let seenAt = Infinity
  for (;;) {
    const list = await puts(token)
    if (list.length > count && seenAt === Infinity) seenAt = Date.now() - since
    if (seenAt !== Infinity && Date.now() - since > seenAt + quiet) return { docs: list.slice(count).map((r) => JSON.parse(r.body).config), elapsed: seenAt }
    if (Date.now() - since > 6000) return { docs: list.slice(count).map((r) => JSON.parse(r.body).config), elapsed: seenAt }
    await sleep(40)
  }
}

await run.main('site editor browser run', async () => {
  const seeded = await seed({
    users: [
      { email: 'hostile@example.test', password: 'pw-hostile', name: 'Hostile', slug: 'hostile' },
      { email: 'editor@example.test', password: 'pw-editor', name: 'Atelier Margot', slug: 'atelier-margot' },
      { email: 'layout@example.test', password: 'pw-layout', name: 'Studio' },
    ],
    sessions: [
      { user: 'editor@example.test', name: 'Mariage Inès & Paul', shoot_date: '2025-06-14' },
      { user: 'editor@example.test', name: 'Portraits', shoot_date: '2025-04-02' },
      { user: 'layout@example.test', name: 'Mise en page', shoot_date: '2025-01-10' },
      { user: 'hostile@example.test', name: HOSTILE.img, shoot_date: '2025-01-10' },
    ],
  })
  const [hostileToken, editorToken, layoutToken] = seeded.users.map((u) => u.token)
  const [wedding, portraits, layoutSession, hostileSession] = seeded.sessions
  const photos = await seed({
    photos: [
      ...[0, 1, 2].map((i) => ({ session_id: wedding, position: i })),
      ...[0, 1].map((i) => ({ session_id: portraits, position: i })),
      ...[0, 1, 2, 3, 4, 5].map((i) => ({ session_id: layoutSession, position: i })),
    ],
  })
  const [w1, w2, w3, p1] = photos.photos
  const layoutRefs = photos.photos.slice(5).map((id) => ({ photoId: id, sessionId: layoutSession }))
  await seed({
    sites: [
      { user: 'hostile@example.test', config: hostileDocument(base) },
      { user: 'layout@example.test', config: layoutDocument(layoutRefs) },
    ],
    deliveries: [{ user: 'hostile@example.test', name: HOSTILE.svg, session_id: hostileSession, is_published: true }],
    siteMessages: [
      { user: 'hostile@example.test', sender_name: HOSTILE.img, sender_email: 'a@b.test?bcc=spy@evil.test&subject=x', message: `${HOSTILE.script}\n${HOSTILE.svg}` },
      { user: 'hostile@example.test', sender_name: HOSTILE.svg, sender_email: HOSTILE.js, message: HOSTILE.img },
    ],
  })

  // ---- markup shows as text and runs nothing ---------------------------------
  {
    const { context, page, errors, requested } = await open(hostileToken)
    await sleep(600)
    const frameText = await page.$eval('[data-test="site-frame"]', (f) => ({
      title: f.querySelector('[data-test="hero-title"]').textContent,
      subtitle: f.querySelector('[data-test="hero-subtitle"]').textContent,
      body: f.querySelector('[data-test="text-body"]').innerText,
      name: f.querySelector('.sname').textContent,
      nav: f.querySelector('[data-test="nav-entry"]').textContent,
      button: f.querySelector('[data-test="block-button"]').textContent,
      footer: f.querySelector('[data-test="footer-text"]').textContent,
      email: f.querySelector('[data-test="contact-email"]').textContent.trim(),
      card: f.querySelector('[data-test="delivery-card"] .card-name').textContent,
    }))
    check('every document text shows literally', json(frameText) === json({
      title: HOSTILE.img, subtitle: HOSTILE.script, body: `${HOSTILE.img}\n${HOSTILE.svg}`, name: HOSTILE.svg, nav: HOSTILE.svg,
      button: HOSTILE.svg, footer: HOSTILE.svg, email: HOSTILE.js, card: HOSTILE.svg,
    }), json(frameText))
    const markup = await page.evaluate(() => ({
      handlers: document.querySelectorAll('[onerror], [onload], [onclick]').length,
      scripts: [...document.querySelectorAll('script')].filter((s) => !s.src).length,
      xImages: document.querySelectorAll('img[src="x"]').length,
      svgs: document.querySelectorAll('[data-test="site-frame"] svg:not(.lucide)').length,
      links: [...document.querySelectorAll('[data-test="site-frame"] [href], [data-test="site-frame"] [action], [data-test="site-frame"] [src]')].map((e) => e.outerHTML),
      accent: getComputedStyle(document.querySelector('[data-test="site-frame"]')).getPropertyValue('--s-accent').trim(),
      bg: getComputedStyle(document.querySelector('[data-test="site-frame"]')).backgroundColor,
      heading: getComputedStyle(document.querySelector('[data-test="site-frame"]')).getPropertyValue('--s-heading').trim(),
    }))
    check('no markup became elements, no handler, no link built from the document',
      markup.handlers === 0 && markup.scripts === 0 && markup.xImages === 0 && markup.svgs === 0 && markup.links.length === 0, json(markup))
    check('no stored text reached a CSS value (accent, palette and heading font fall back)',
      markup.accent === '#b88a4a' && markup.bg === 'rgb(19, 17, 16)' && markup.heading === '"Playfair Display", serif', json(markup))
    await page.click('[data-test="block-button"]')
    await page.click('[data-test="contact-button"]')
    check('the block buttons are inert', page.url() === origin + '/', page.url())

    await page.click('[data-test="open-inbox"]')
    await page.waitForSelector('[data-test="inbox-row"]')
    const rows = await page.$$('[data-test="inbox-row"]')
    await rows[1].click()
    const first = await page.evaluate(() => ({
      name: document.querySelector('.item.open [data-test="inbox-name"]').textContent,
      text: document.querySelector('[data-test="inbox-text"]').textContent,
      reply: document.querySelector('[data-test="inbox-reply"]').getAttribute('href'),
    }))
    await (await page.$$('[data-test="inbox-row"]'))[0].click()
    const second = await page.evaluate(() => ({
      text: document.querySelector('[data-test="inbox-text"]').textContent,
      reply: document.querySelector('[data-test="inbox-reply"]').getAttribute('href'),
    }))
    // Newest first: the second seeded message heads the list.
    const expected = [
      { name: HOSTILE.img, text: `${HOSTILE.script}\n${HOSTILE.svg}`, reply: 'mailto:a%40b.test%3Fbcc%3Dspy%40evil.test%26subject%3Dx?subject=Re%20%3A%20votre%20message' },
      { text: HOSTILE.img, reply: `mailto:${encodeURIComponent(HOSTILE.js)}?subject=Re%20%3A%20votre%20message` },
    ]
    check('visitor texts show literally; the reply link is encoded with its fixed subject', json([first, second]) === json(expected), json([first, second]))
    await page.screenshot({ path: join(artefacts, 'site-editor-hostile.png') })
    await page.keyboard.press('Escape')
    const pwned = await page.evaluate(() => window.__pwned ?? 0)
    check('nothing ran', pwned === 0, String(pwned))
    check('nothing was fetched from an address of the document', !requested.some((u) => u.includes('pwn-')), requested.filter((u) => u.includes('pwn-')).join(' '))
    check('no page errors (hostile document)', errors.length === 0, errors.join('; '))
    await context.close()
  }

  // ---- typing in place, the picker, publication ---------------------------------
  {
    const { context, page, errors } = await open(editorToken)
    for (let i = 0; i < 40 && (await puts(editorToken)).length === 0; i++) await sleep(100)
    check('the starter is saved in one PUT', (await puts(editorToken)).length === 1, String((await puts(editorToken)).length))
    await page.waitForFunction(() => document.querySelectorAll('[data-test="gallery-cell"] img').length > 0, null, { timeout: 5000 }).catch(() => {})
    const imgs = await page.$$eval('[data-test="site-frame"] img', (els) => els.map((e) => e.getAttribute('src').slice(0, 19)))
    const bgs = await page.$$eval('[data-test="site-frame"] *', (els) => els.filter((e) => getComputedStyle(e).backgroundImage !== 'none').length)
    check('photos are <img> elements from the store\'s addresses, never a CSS background', imgs.length >= 2 && imgs.every((s) => s === 'data:image/svg+xml,') && bgs === 0,
      json({ imgs, bgs }))
    await page.screenshot({ path: join(artefacts, 'site-editor-browser.png') })

    // Typing in the hero title: one PUT 800 ms after the last key.
    const title = '[data-test="hero-title"]'
    await page.click(title)
    await page.keyboard.press('Control+A')
    const before = (await puts(editorToken)).length
    await page.keyboard.type('Studio Lumière', { delay: 60 })
    const lastKey = Date.now()
    const typed = await nextPut(editorToken, before, lastKey)
    check('typing in the hero title: one PUT about 800 ms after the last key', typed.docs.length === 1 && typed.elapsed >= 700 && typed.elapsed < 2500 &&
      typed.docs[0].pages[0].blocks[0].title === 'Studio Lumière', json({ n: typed.docs.length, elapsed: typed.elapsed, title: typed.docs[0]?.pages[0].blocks[0].title }))
    await page.keyboard.press('Enter')
    const afterEnter = await page.evaluate((sel) => ({ text: document.querySelector(sel).innerText, focused: document.activeElement === document.querySelector(sel) }), title)
    check('Enter in the title adds no line break and ends the edit', afterEnter.text === 'Studio Lumière' && !afterEnter.focused, json(afterEnter))

    // A text block from the last insertion point; Enter in its body stores a line break.
    await page.click('[data-test="insert-last"]')
    await page.click('[data-test="add-text"]')
    await page.waitForSelector('[data-test="text-body"]')
    await page.click('[data-test="text-body"]')
    await page.keyboard.press('Control+A')
    let count = (await puts(editorToken)).length
    await page.keyboard.type('a')
    await page.keyboard.press('Enter')
    await page.keyboard.type('b')
    let saved = await nextPut(editorToken, count, Date.now())
    const textBlock = (doc) => doc?.pages[0].blocks.find((b) => b.type === 'text')
    check('Enter in a text body stores "a\\nb"', textBlock(saved.docs.at(-1))?.body === 'a\nb', json(textBlock(saved.docs.at(-1))?.body))

    // Pasted HTML enters as its plain text.
    await page.click('[data-test="text-heading"]')
    await page.keyboard.press('Control+A')
    count = (await puts(editorToken)).length
    await page.evaluate(() => {
      const el = document.querySelector('[data-test="text-heading"]')
      const data = new DataTransfer()
      data.setData('text/html', '<b style="color:red" onclick="window.__pwned=1">Titre</b> <i>collé</i>')
      data.setData('text/plain', 'Titre collé')
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    saved = await nextPut(editorToken, count, Date.now())
    const heading = await page.$eval('[data-test="text-heading"]', (e) => ({ html: e.innerHTML, text: e.innerText }))
    check('pasted HTML stores its plain text', textBlock(saved.docs.at(-1))?.heading === 'Titre collé' && heading.html === 'Titre collé', json({ saved: textBlock(saved.docs.at(-1))?.heading, heading }))

    // Select-all and delete stores "" and the placeholder returns once the field is left.
    const subtitle = '[data-test="hero-subtitle"]'
    await page.click(subtitle)
    await page.keyboard.press('Control+A')
    count = (await puts(editorToken)).length
    await page.keyboard.press('Backspace')
    saved = await nextPut(editorToken, count, Date.now())
    await page.keyboard.press('Escape')
    const placeholder = await page.$eval(subtitle, (e) => ({ empty: e.dataset.empty, before: getComputedStyle(e, '::before').content, text: e.textContent }))
    check('select-all and delete stores "" and the placeholder returns', saved.docs.at(-1)?.pages[0].blocks[0].subtitle === '' &&
      placeholder.empty === 'true' && placeholder.before === '"Photographe"' && placeholder.text === '', json({ saved: saved.docs.at(-1)?.pages[0].blocks[0].subtitle, placeholder }))

    // Three photos picked in two sessions keep their order.
    await page.click('[data-test="gallery-add"]')
    await page.waitForSelector('[data-test="picker-cell"]')
    const cell = (id) => page.click(`[data-test="picker-cell"][data-photo-id="${id}"]`)
    await cell(w3)
    await (await page.$$('[data-test="picker-session"]'))[1].click()
    await page.waitForSelector(`[data-photo-id="${p1}"]`)
    await cell(p1)
    await (await page.$$('[data-test="picker-session"]'))[0].click()
    await page.waitForSelector(`[data-photo-id="${w1}"]`)
    await cell(w1)
    const footer = await page.$eval('[data-test="picker-add"]', (b) => b.textContent.trim())
    await page.screenshot({ path: join(artefacts, 'site-editor-picker.png') })
    count = (await puts(editorToken)).length
    await page.click('[data-test="picker-add"]')
    saved = await nextPut(editorToken, count, Date.now())
    const gallery = saved.docs.at(-1)?.pages[0].blocks.find((b) => b.type === 'gallery')
    check('three photos picked in two sessions are appended in the order pressed', footer === 'Ajouter 3' &&
      json(gallery?.photos.slice(-3)) === json([{ photoId: w3, sessionId: wedding }, { photoId: p1, sessionId: portraits }, { photoId: w1, sessionId: wedding }]),
      json({ footer, tail: gallery?.photos.slice(-3) }))
    void w2

    // Publication: "En ligne", then "Publié"; an edit asks to publish the changes.
    const label = () => page.$eval('[data-test="publish-label"]', (e) => e.textContent)
    check('an unpublished site offers "Publier le site"', (await label()) === 'Publier le site', await label())
    await page.click('[data-test="publish"]')
    await page.waitForFunction(() => document.querySelector('[data-test="publish-label"]').textContent === 'En ligne', null, { timeout: 5000 }).catch(() => {})
    check('publishing shows "En ligne"', (await label()) === 'En ligne', await label())
    await page.waitForFunction(() => document.querySelector('[data-test="publish-label"]').textContent === 'Publié', null, { timeout: 5000 }).catch(() => {})
    check('then "Publié" without the dot', (await label()) === 'Publié' && !(await page.$('[data-test="publish-dot"]')), await label())
    const view = await page.$eval('[data-test="view-site"]', (a) => [a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')])
    check('"Voir le site" opens the public address in a new window', json(view) === json([`${base}/atelier-margot`, '_blank', 'noopener noreferrer']), json(view))
    await page.click(title)
    await page.keyboard.press('End')
    await page.keyboard.type('!')
    await page.waitForFunction(() => document.querySelector('[data-test="publish-label"]').textContent === 'Publier les modifications', null, { timeout: 3000 }).catch(() => {})
    check('an edit then reads "Publier les modifications" with the dot', (await label()) === 'Publier les modifications' && !!(await page.$('[data-test="publish-dot"]')), await label())
    check('no page errors (editor)', errors.length === 0, errors.join('; '))
    await context.close()
  }

  // ---- the frame follows the device width ----------------------------------------
  for (const side of ['left', 'right']) {
    await api('/api/site', { method: 'PUT', headers: { Authorization: `Bearer ${layoutToken}` }, body: json({ config: layoutDocument(layoutRefs, side) }) })
    const { context, page, errors } = await open(layoutToken)
    await page.waitForFunction(() => document.querySelectorAll('[data-test="gallery-cell"] img').length === 6, null, { timeout: 5000 }).catch(() => {})
    for (const device of ['desktop', 'tablet', 'mobile']) {
      await page.click(`[data-test="device-${device}"]`)
      await page.waitForFunction((d) => document.querySelector('[data-test="site-frame"]')?.dataset.device === d, device)
      await sleep(300)
      const got = await layoutOf(page)
      const want = EXPECTED_LAYOUT[device][side]
      check(`${device}, image ${side}: ${want.split}, title ${want.titlePx} px, ${want.columns} columns (zoom ${got?.zoom?.toFixed(3)})`,
        got && got.split === want.split && Math.abs(got.titlePx - want.titlePx) <= 1 && got.columns === want.columns && Math.abs(got.scale - got.zoom) < 0.01,
        json(got))
      if (side === 'left' && device === 'tablet') await page.screenshot({ path: join(artefacts, 'site-editor-tablet.png') })
      if (side === 'right' && device === 'mobile') await page.screenshot({ path: join(artefacts, 'site-editor-mobile.png') })
    }
    check(`no page errors (layout, image ${side})`, errors.length === 0, errors.join('; '))
    await context.close()
  }
})
