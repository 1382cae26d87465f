// Debian's chromium driven like the desktop window's test control channel,
// for a Python driver that puts both engines through the same steps
// (engines.e2e.py): one JSON request a line on standard input,
// {"id", "op": "eval"|"screenshot"|"close", "js"?, "path"?}, one JSON answer a
// line, {"id", "ok"} or {"id", "error"}. "eval" runs the text as the body of
// an async function in the page. The page is the interface at ADDRESS, signed
// in with the token in VANTEL2_TOKEN, in a French 1280 × 800 window without
// scrollbars (the desktop window's are drawn over the page).
//   node chromium-control.mjs ADDRESS
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'
import { findChromium } from './support.mjs'

const [address] = process.argv.slice(2)
const executablePath = findChromium()
if (!address || !executablePath) {
  console.error(executablePath ? 'usage: chromium-control.mjs ADDRESS' : 'chromium is not installed (Debian package chromium)')
  process.exit(2)
}
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--hide-scrollbars'],
})
const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1, locale: 'fr-FR', ignoreHTTPSErrors: true })
await context.addInitScript((t) => localStorage.setItem('vantel2-token', t), process.env.VANTEL2_TOKEN ?? '')
const page = await context.newPage()
page.on('pageerror', (e) => console.error(`chromium page error: ${e}`))
await page.goto(address)

const answer = (line) => process.stdout.write(`${JSON.stringify(line)}\n`)
for await (const line of createInterface({ input: process.stdin })) {
  let req
  try {
    req = JSON.parse(line)
  } catch {
    answer({ id: null, error: 'bad request' })
    continue
  }
  try {
    if (req.op === 'eval') answer({ id: req.id, ok: (await page.evaluate(`(async () => { ${req.js} })()`)) ?? null })
    else if (req.op === 'screenshot') {
      await page.screenshot({ path: req.path })
      answer({ id: req.id, ok: req.path })
    } else if (req.op === 'close') {
      answer({ id: req.id, ok: null })
      break
    } else answer({ id: req.id, error: 'unknown op' })
  } catch (e) {
    answer({ id: req.id, error: String(e?.message ?? e) })
  }
}
await browser.close()
process.exit(0)
