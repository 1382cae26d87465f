// What the browser tests share: Debian's chromium found on PATH, the
// web-service stand-in started in test mode on a free port, the built
// interface served from another origin with a config.json naming the
// stand-in, the check lines, and one run's start-up and clean-up
// (`browserRun`).
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import { extname, join, resolve, sep } from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..')

/** The folders of the repository the browser tests use. */
export const paths = Object.freeze({
  root: ROOT,
  /** The built interface. */
  dist: join(ROOT, 'frontend/dist'),
  /** The built stand-in. */
  main: join(ROOT, 'webservice/dist/main.js'),
  /** Where the screenshots go. */
  artefacts: join(ROOT, 'build/test-artefacts'),
})

export function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name)
      if (existsSync(p)) return p
    }
  }
  return null
}

/**
 * Ends the test when something it needs is missing (`needs`: [present, what]
 * pairs): a failure naming what is missing, or, with VANTEL2_ALLOW_SKIP=1, a
 * skip (exit 77) that `make test` lists.
 */
export function requireAll(needs) {
  const absent = needs.filter(([present]) => !present).map(([, what]) => what)
  if (absent.length === 0) return
  if (process.env.VANTEL2_ALLOW_SKIP === '1') {
    console.log(`skipped: missing ${absent.join(', ')}`)
    process.exit(77)
  }
  console.log(`missing: ${absent.join(', ')} (VANTEL2_ALLOW_SKIP=1 skips instead)`)
  process.exit(1)
}

/**
 * Starts `node main --port 0 --data <temp> --test` (then `args`, such as
 * `['--web', dist]` to serve the built interface under /app/, with `env`
 * added to the environment); answers once it listens.
 */
export async function startStandin(main, prefix, args = [], env = {}) {
  const data = mkdtempSync(join(tmpdir(), prefix))
  const standin = spawn(process.execPath, [main, '--port', '0', '--data', data, '--test', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env },
  })
  const base = await new Promise((ok, fail) => {
    let out = ''
    standin.stdout.on('data', (c) => {
      out += c
      if (out.includes('\n')) ok(JSON.parse(out.split('\n')[0]).baseUrl)
    })
    standin.once('exit', (code) => fail(new Error(`stand-in exited with ${code}`)))
  })
  return { standin, base, data }
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.ttf': 'font/ttf' }

/** Serves `dist` on a free loopback port; unknown paths answer index.html. */
export async function servePage(dist, base) {
  const server = http.createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname
    if (path === '/config.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' })
      return res.end(JSON.stringify({ apiBase: base }))
    }
    let file = resolve(join(dist, path === '/' ? 'index.html' : path))
    if (!file.startsWith(dist + sep) || !existsSync(file)) file = join(dist, 'index.html')
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

export function launchChromium(executablePath) {
  return chromium.launch({
    executablePath,
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
}

/** Whether a request of the stand-in's log carried this bearer token (the log keeps only its SHA-256). */
export const carriesToken = (logged, token) => logged.tokenSha256 === createHash('sha256').update(token).digest('hex')

/** TAP-like lines for a browser run: `check(name, ok, detail)`, then `passes()` and `failures()`. */
export function checker() {
  let passed = 0
  let failed = 0
  return {
    check(name, ok, detail = '') {
      if (ok) passed++
      else failed++
      console.log(`${ok ? 'ok' : 'not ok'} - ${name}${ok ? '' : ` ${detail}`}`)
    },
    fail(what, e) {
      failed++
      console.log(`not ok - ${what}: ${e?.stack ?? e}`)
    },
    passes: () => passed,
    failures: () => failed,
  }
}

/**
 * One browser script's run. Ends at once (see `requireAll`) unless chromium,
 * the built stand-in and the built interface are there, and `needs` besides;
 * makes the screenshots folder; counts the checks (`check`, `fail`). What it
 * starts (`standin`, `page`, `chromium`, or anything handed to `atEnd`) is
 * stopped by `main`, the last started first.
 */
export function browserRun(needs = []) {
  const browserPath = findChromium()
  requireAll([
    [browserPath, 'chromium (Debian package chromium)'],
    [existsSync(paths.main), 'webservice/dist/main.js (npm run build in webservice/)'],
    [existsSync(join(paths.dist, 'index.html')), 'frontend/dist (npm run build in frontend/)'],
    ...needs,
  ])
  mkdirSync(paths.artefacts, { recursive: true })
  const counts = checker()
  const stops = []
  const atEnd = (stop) => void stops.push(stop)
  return {
    ...counts,
    atEnd,
    /** The stand-in (see `startStandin`), killed and its data folder removed at the end. */
    async standin(prefix, args = [], env = {}) {
      const started = await startStandin(paths.main, prefix, args, env)
      atEnd(() => {
        started.standin.kill('SIGTERM')
        rmSync(started.data, { recursive: true, force: true })
      })
      return started
    },
    /** The built interface served from its own origin (see `servePage`). */
    async page(base) {
      const served = await servePage(paths.dist, base)
      atEnd(() => served.server.close())
      return served
    },
    /**
     * A run on the managed storage: s3rver holding `bucket` (keys S3RVER /
     * S3RVER) in a temporary folder, the stand-in using it and the page
     * naming the stand-in; all stopped and removed at the end.
     */
    async managedStorage(name, bucket) {
      const tmp = mkdtempSync(join(tmpdir(), `vantel-${name}-`))
      atEnd(() => rmSync(tmp, { recursive: true, force: true }))
      const s3 = await startS3rver(paths.root, join(tmp, 's3'), bucket)
      atEnd(() => s3.child.kill('SIGTERM'))
      const started = await this.standin(`vantel-${name}-data-`, ['--s3-endpoint', s3.endpoint, '--s3-bucket', bucket],
        { VANTEL2_S3_ACCESS_KEY: 'S3RVER', VANTEL2_S3_SECRET_KEY: 'S3RVER' })
      const { origin } = await this.page(started.base)
      return { tmp, s3, base: started.base, origin }
    },
    async chromium() {
      const browser = await launchChromium(browserPath)
      atEnd(() => browser.close())
      return browser
    },
    /**
     * Runs the checks in `body` (an exception in it is one failure, named
     * `what`), stops what was started, prints the counts and exits: 0 when
     * nothing failed.
     */
    async main(what, body) {
      try {
        await body()
      } catch (e) {
        counts.fail(what, e)
      } finally {
        for (const stop of stops.reverse()) {
          try {
            await stop()
          } catch (e) {
            counts.fail(`${what}: stopping`, e)
          }
        }
      }
      console.log(`${counts.passes()} passed, ${counts.failures()} failed`)
      process.exit(counts.failures() === 0 ? 0 : 1)
    },
  }
}

/**
 * A new context of `browser` (`options` added: viewport, locale…) signed in
 * with `token` where a plain browser keeps it, and its page, whose errors
 * land in `errors`.
 */
export async function signedInPage(browser, token, options = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, ...options })
  await context.addInitScript((t) => localStorage.setItem('vantel2-token', t), token)
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  return { context, page, errors }
}

/**
 * Starts s3rver (tests/s3) on a free loopback port with one bucket, keys
 * S3RVER / S3RVER; answers its endpoint and the process.
 */
export async function startS3rver(root, dir, bucket) {
  const bin = join(root, 'tests/s3/node_modules/s3rver/bin/s3rver.js')
  if (!existsSync(bin)) throw new Error(`s3rver missing (${bin}); run make setup`)
  // Through its launcher, so listings page past 1,000 keys.
  const child = spawn(join(root, 'tests/s3/s3rver.sh'), ['-d', dir, '-a', '127.0.0.1', '-p', '0', '--no-vhost-buckets', '--configure-bucket', bucket],
    { stdio: ['ignore', 'pipe', 'inherit'] })
  const endpoint = await new Promise((ok, fail) => {
    let out = ''
    child.stdout.on('data', (c) => {
      out += c
      const m = /listening on (127\.0\.0\.1:\d+)/.exec(out)
      if (m) ok(`http://${m[1]}`)
    })
    child.once('exit', (code) => fail(new Error(`s3rver exited with ${code}`)))
  })
  child.stdout.resume()
  return { child, endpoint }
}

/** PUT of one object on an S3 server (path-style, SigV4 with the keys given). */
export async function s3Put(root, endpoint, bucket, key, body, keys = { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' }) {
  const aws4 = createRequire(join(root, 'webservice/package.json'))('aws4')
  const url = new URL(endpoint)
  const path = `/${bucket}/${key.split('/').map(encodeURIComponent).join('/')}`
  const signed = aws4.sign({ host: url.host, path, method: 'PUT', service: 's3', region: 'us-east-1', body,
    headers: { 'Content-Type': 'image/jpeg' } }, keys)
  const res = await fetch(`${endpoint}${path}`, { method: 'PUT', headers: signed.headers, body })
  if (!res.ok) throw new Error(`PUT ${key}: ${res.status} ${await res.text()}`)
}

/** JSON call to the stand-in (its own certificate authority trusted through NODE_EXTRA_CA_CERTS). */
export async function call(base, method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' }
  if (token) headers.Authorization = `Bearer ${token}`
  const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  const text = await res.text()
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`)
  return text ? JSON.parse(text) : null
}

/** Polls `test` until it answers a true value, and answers that value; past `ms` it fails, naming `what`. */
export async function until(what, test, ms = 8000) {
  const end = Date.now() + ms
  for (;;) {
    const v = await test()
    if (v) return v
    if (Date.now() > end) throw new Error(`waited in vain for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

/** True when the command runs (`NAME -version`), as ffmpeg does. */
export function hasCommand(name, args = ['-version']) {
  try {
    execFileSync(name, args, { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

