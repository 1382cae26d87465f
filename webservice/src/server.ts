// The stand-in of the Vantel web service: HTTPS on 127.0.0.1, CORS for the
// application's origin, JSON answers, failures as {error}.
import { existsSync, readFileSync, statSync } from 'node:fs'
import https from 'node:https'
import type { AddressInfo } from 'node:net'
import { extname, join, resolve, sep } from 'node:path'
import { authRoutes } from './auth.js'
import { ensureCerts, readCerts } from './certs.js'
import { metaSecret, openDb, type Db } from './db.js'
import { createSigner, fileRoutes, STREAMED, type StorageTarget } from './files.js'
import { HttpError, readBody, Router, sendJson, type Ctx } from './http.js'
import { sessionRoutes } from './sessions.js'
import { TestState, testRoutes } from './testing.js'
import { redact, redactAuthorization, redactQuery } from './redact.js'
import { authPage } from './auth-page.js'
import { clientRoutes } from './clients.js'
import { demoRoutes, demoUserId, issueDemoToken, runDemoSteps } from './demo.js'
import { destinationRoutes } from './destinations.js'
import { photoRoutes } from './photos.js'
import { siteRoutes } from './site.js'
import { productRoutes } from './products.js'
import { connectRoutes } from './connect.js'
import { deliveryRoutes } from './deliveries.js'
import { sectionRoutes } from './sections.js'
import { accessCodeRoutes } from './access-codes.js'
import { activityRoutes } from './activity.js'
import { orderRoutes } from './orders.js'
import { lookupRoutes } from './lookup.js'
import { shareRoutes, shareServes } from './shares.js'
import { UpdateState, updateRoutes, updateTestRoutes } from './updates.js'

export const APP_ORIGIN = 'vantel2-app://localhost'

export { DEMO } from './demo.js'

export interface StandinOptions {
  port?: number
  host?: string
  dataDir: string
  test?: boolean
  demo?: boolean
  certDir?: string
  allowOrigins?: string[]
  s3?: StorageTarget | null
  webDir?: string | null
  /** Validity of signed image addresses, in seconds. */
  signedTtl?: number
  /** Folder publishing the update release (release.json, package, signature). */
  updatesDir?: string | null
}

export interface Standin {
  baseUrl: string
  caFile: string
  db: Db
  /** With `demo`: a token of the demo account issued for this run (its sign-in code). */
  demoToken?: string
  close(): Promise<void>
}

const LOOPBACK = /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/

const STATIC_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf', '.json': 'application/json', '.png': 'image/png', '.woff2': 'font/woff2',
}

export async function startStandin(opts: StandinOptions): Promise<Standin> {
  const certs = ensureCerts(opts.certDir)
  const db = openDb(opts.dataDir)
  let baseUrl = ''
  const signer = createSigner(metaSecret(db, 'signing-key'), () => baseUrl, opts.signedTtl)
  const state = new TestState()
  const router = new Router()
  authRoutes(router, db)
  sessionRoutes(router, db, signer)
  clientRoutes(router, db)
  fileRoutes(router, signer, () => opts.s3 ?? null, (link, key) => shareServes(db, link, key))
  destinationRoutes(router, db, () => opts.s3 ?? null)
  photoRoutes(router, db, signer)
  siteRoutes(router, db)
  productRoutes(router, db)
  connectRoutes(router, db, () => baseUrl)
  deliveryRoutes(router, db)
  sectionRoutes(router, db)
  accessCodeRoutes(router, db)
  activityRoutes(router, db)
  orderRoutes(router, db)
  lookupRoutes(router, db, signer)
  shareRoutes(router, db, signer, () => opts.s3 ?? null)
  const updates = new UpdateState(opts.updatesDir ?? null)
  updateRoutes(router, updates, () => baseUrl)
  if (opts.test) testRoutes(router, db, state, signer)
  if (opts.test) updateTestRoutes(router, updates, () => baseUrl)
  router.add('GET', '/auth', (ctx) => {
    const body = Buffer.from(authPage())
    ctx.res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': body.length })
    ctx.res.end(body)
    return STREAMED
  })
  if (opts.webDir) staticRoutes(router, resolve(opts.webDir), () => baseUrl)

  let demoToken: string | undefined
  if (opts.demo) {
    demoRoutes(router, db)
    const userId = demoUserId(db)
    const mediaReady = db.prepare('SELECT 1 FROM photos WHERE user_id = ? LIMIT 1').get(userId) !== undefined
    runDemoSteps(db, { mediaReady })
    demoToken = issueDemoToken(db)
  }

  const allowed = new Set([APP_ORIGIN, ...(opts.allowOrigins ?? [])])
  const originAllowed = (origin: string) =>
    allowed.has(origin) || origin === new URL(baseUrl).origin || (opts.test === true && LOOPBACK.test(origin))

  const server = https.createServer(readCerts(certs), async (req, res) => {
    const url = new URL(req.url ?? '/', 'https://127.0.0.1')
    const method = (req.method ?? 'GET').toUpperCase()
    const origin = typeof req.headers.origin === 'string' ? req.headers.origin : null
    let rawBody: Buffer = Buffer.alloc(0)
    const isTestRoute = url.pathname.startsWith('/__test/')
    res.on('finish', () => {
      if (!opts.test || isTestRoute) return
      state.requests.push({
        method,
        path: url.pathname,
        query: redactQuery(url.search),
        origin,
        ...redactAuthorization(req.headers.authorization),
        contentType: req.headers['content-type'] ?? null,
        body: redact(rawBody.subarray(0, 65536).toString('utf8')),
        status: res.statusCode,
      })
    })
    if (origin && originAllowed(origin)) {
      res.setHeader('Access-Control-Allow-Origin', origin)
      res.setHeader('Vary', 'Origin')
      res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type, Range')
      res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE, OPTIONS')
      res.setHeader('Access-Control-Expose-Headers', 'Content-Length, Content-Range, Accept-Ranges, Retry-After')
      res.setHeader('Access-Control-Max-Age', '600')
    }
    if (method === 'OPTIONS') {
      res.writeHead(origin && originAllowed(origin) ? 204 : 403)
      res.end()
      return
    }
    try {
      rawBody = await readBody(req, router.bodyLimit(url.pathname))
      if (opts.test && !isTestRoute) {
        const fault = state.takeFault(method, url.pathname, req.headers.authorization ?? null)
        if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs))
        if (fault?.status) {
          if (typeof fault.body === 'string') {
            res.writeHead(fault.status, { 'Content-Type': 'text/plain; charset=utf-8' })
            res.end(fault.body)
          } else sendJson(res, fault.status, fault.body ?? { error: 'Erreur simulée' })
          return
        }
      }
      const { handler, params } = router.match(method, url.pathname)
      const ctx: Ctx = {
        req, res, method, path: url.pathname, query: url.searchParams, params, rawBody,
        json() {
          if (rawBody.length === 0) throw new HttpError(400, 'Requête invalide')
          try {
            return JSON.parse(rawBody.toString('utf8'))
          } catch {
            throw new HttpError(400, 'Requête invalide')
          }
        },
      }
      const out = await handler(ctx)
      if (out === STREAMED) return
      sendJson(res, res.statusCode && res.statusCode !== 200 ? res.statusCode : 200, out)
    } catch (e) {
      if (res.headersSent) return void res.destroy()
      if (e instanceof HttpError) sendJson(res, e.status, { error: e.message })
      else {
        console.error('[standin]', method, url.pathname, e)
        sendJson(res, 500, { error: 'Erreur interne du service' })
      }
    }
  })

  await new Promise<void>((ok, fail) => {
    server.once('error', fail)
    server.listen(opts.port ?? 0, opts.host ?? '127.0.0.1', () => ok())
  })
  const port = (server.address() as AddressInfo).port
  baseUrl = `https://${opts.host ?? '127.0.0.1'}:${port}`
  return {
    baseUrl,
    caFile: certs.caFile,
    db,
    demoToken,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections()
        server.close(() => {
          db.close()
          ok()
        })
      }),
  }
}

/**
 * The policy of the interface under /app/: the desktop window's, with the
 * page's own origin in the place of the application origin (and without the
 * window's local-file scheme), and never framed.
 */
export const APP_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https:",
  "connect-src 'self' https:",
  "media-src 'self' blob: https:",
  "font-src 'self' data:",
  "frame-ancestors 'none'",
].join('; ')

/** The built interface under /app/, with a config.json naming this service. */
function staticRoutes(router: Router, root: string, base: () => string) {
  router.add('GET', /^\/app(\/.*)?$/, (ctx) => {
    ctx.res.setHeader('Content-Security-Policy', APP_POLICY)
    ctx.res.setHeader('X-Content-Type-Options', 'nosniff')
    const rel = ctx.params[0] ?? '/'
    if (rel === '/config.json') return { apiBase: base() }
    let file = resolve(join(root, rel))
    if (file !== root && !file.startsWith(root + sep)) throw new HttpError(404, 'Introuvable')
    if (!existsSync(file) || !statSync(file).isFile()) file = join(root, 'index.html')
    const body = readFileSync(file)
    ctx.res.writeHead(200, { 'Content-Type': STATIC_TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Length': body.length })
    ctx.res.end(body)
    return STREAMED
  })
}
