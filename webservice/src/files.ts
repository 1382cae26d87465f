// Signed image addresses: the stand-in's own HTTPS addresses carrying an
// expiry time and an HMAC of the object key; a valid one streams the object
// from the storage destination (S3 protocol, path-style, SigV4). An address
// handed out by a share page also names its link, and works only while the
// link does. Stored objects are served on the interface's own origin, so
// whatever their stored type they never run there: no sniffing, a sandbox
// policy, and only images and videos shown inline.
import aws4 from 'aws4'
import { createHmac, timingSafeEqual } from 'node:crypto'
import http from 'node:http'
import https from 'node:https'
import type { Ctx, Router } from './http.js'
import { HttpError } from './http.js'

export interface StorageTarget {
  endpoint: string
  bucket: string
  region: string
  accessKeyId: string
  secretAccessKey: string
}

export interface Signer {
  /** The object's address; with `share`, bound to that share link. */
  sign(key: string, ttlSeconds?: number, share?: string): string
  verify(key: string, expires: string, sig: string, share?: string | null, now?: number): 'ok' | 'expired' | 'invalid'
}

export const DEFAULT_TTL = 3600

const encodeKey = (key: string) => key.split('/').map(encodeURIComponent).join('/')

export function createSigner(secret: Buffer, base: () => string, defaultTtl = DEFAULT_TTL): Signer {
  const mac = (key: string, expires: string, share: string | null) =>
    createHmac('sha256', secret).update(share === null ? `${key}\n${expires}` : `${key}\n${expires}\nshare ${share}`).digest('hex')
  return {
    sign(key, ttl = defaultTtl, share) {
      const expires = String(Math.floor(Date.now() / 1000) + ttl)
      const bound = share === undefined ? '' : `&share=${encodeURIComponent(share)}`
      return `${base()}/files/${encodeKey(key)}?expires=${expires}${bound}&sig=${mac(key, expires, share ?? null)}`
    },
    verify(key, expires, sig, share = null, now = Date.now()) {
      if (!/^\d{1,12}$/.test(expires) || !/^[0-9a-f]{64}$/.test(sig)) return 'invalid'
      const want = Buffer.from(mac(key, expires, share), 'hex')
      if (!timingSafeEqual(want, Buffer.from(sig, 'hex'))) return 'invalid'
      return Number(expires) * 1000 < now ? 'expired' : 'ok'
    },
  }
}

const TYPES: Record<string, string> = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', heic: 'image/heic',
  heif: 'image/heif', tif: 'image/tiff', tiff: 'image/tiff', mp4: 'video/mp4', mov: 'video/quicktime',
}

const PASSED_HEADERS = ['content-type', 'content-length', 'content-range', 'accept-ranges', 'etag', 'last-modified']

/** Raster images and videos are shown in place; SVG (a document that can hold script) and every other type is downloaded. */
export function shownInline(contentType: string): boolean {
  const type = contentType.split(';')[0].trim().toLowerCase()
  return /^(image|video)\/[a-z0-9.+-]+$/.test(type) && type !== 'image/svg+xml'
}

/**
 * `attachment` with the file name both ways: `filename*` percent-encoded
 * UTF-8 (every byte outside the unreserved set, so no quote, semicolon or
 * line break survives) and a plain ASCII `filename` fallback in which every
 * other character becomes "_".
 */
export function attachmentHeader(name: string, fallbackName: string): string {
  const clean = name.replace(/[\u0000-\u001f\u007f]/g, '').trim() || fallbackName
  const ascii = clean.replace(/[^\x20-\x7e]|["\\;%/]/g, '_')
  const encoded = encodeURIComponent(clean).replace(/['()*!]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encoded}`
}

/** What every stored object's answer carries, whatever `extra` says. */
const OBJECT_GUARDS = { 'x-content-type-options': 'nosniff', 'content-security-policy': "sandbox; default-src 'none'" }

/** Streams one stored object (a Range passed on); `extra` headers are added to a found object's answer. */
export function streamObject(ctx: Ctx, target: StorageTarget, key: string, extra: Record<string, string> = {}): Promise<void> {
  const url = new URL(target.endpoint)
  const basePath = url.pathname.replace(/\/+$/, '')
  const headers: Record<string, string> = {}
  if (typeof ctx.req.headers.range === 'string') headers.Range = ctx.req.headers.range
  const opts = aws4.sign(
    {
      host: url.host,
      path: `${basePath}/${encodeURIComponent(target.bucket)}/${encodeKey(key)}`,
      method: 'GET',
      service: 's3',
      region: target.region,
      headers,
    },
    { accessKeyId: target.accessKeyId, secretAccessKey: target.secretAccessKey },
  )
  const lib = url.protocol === 'https:' ? https : http
  return new Promise((resolve) => {
    const up = lib.request(
      { protocol: url.protocol, hostname: url.hostname, port: url.port, path: opts.path, method: 'GET', headers: opts.headers as Record<string, string> },
      (answer) => {
        const status = answer.statusCode ?? 502
        if (status === 404 || status === 403) {
          answer.resume()
          sendError(ctx, 404, 'Fichier introuvable')
          return resolve()
        }
        if (status !== 200 && status !== 206) {
          answer.resume()
          sendError(ctx, 502, 'Stockage indisponible')
          return resolve()
        }
        const out: Record<string, string> = {}
        for (const h of PASSED_HEADERS) {
          const v = answer.headers[h]
          if (typeof v === 'string') out[h] = v
        }
        const ext = key.slice(key.lastIndexOf('.') + 1).toLowerCase()
        if (!out['content-type'] || out['content-type'] === 'binary/octet-stream') {
          out['content-type'] = TYPES[ext] ?? 'application/octet-stream'
        }
        out['cache-control'] = 'private, max-age=300'
        const name = key.slice(key.lastIndexOf('/') + 1)
        out['content-disposition'] = shownInline(out['content-type']) ? 'inline' : attachmentHeader(name, 'fichier')
        Object.assign(out, extra, OBJECT_GUARDS)
        ctx.res.writeHead(status, out)
        answer.pipe(ctx.res)
        answer.on('end', () => resolve())
        answer.on('error', () => {
          ctx.res.destroy()
          resolve()
        })
      },
    )
    up.on('error', () => {
      sendError(ctx, 502, 'Stockage indisponible')
      resolve()
    })
    up.end()
  })
}

function sendError(ctx: Ctx, status: number, error: string) {
  if (ctx.res.headersSent) return void ctx.res.destroy()
  const body = JSON.stringify({ error })
  ctx.res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' })
  ctx.res.end(body)
}

/** Marks a handler that wrote its own answer. */
export const STREAMED = Symbol('streamed')

/**
 * `shareServes(link, key)`: whether the share link still exists and still
 * shows the object (not expired, its item not trashed).
 */
export function fileRoutes(
  router: Router, signer: Signer, target: () => StorageTarget | null, shareServes: (link: string, key: string) => boolean,
): void {
  router.add('GET', /^\/files\/(.+)$/, async (ctx) => {
    const key = ctx.params[0]
    if (key.split('/').some((s) => s === '' || s === '.' || s === '..')) throw new HttpError(400, 'Adresse invalide')
    const share = ctx.query.get('share')
    const verdict = signer.verify(key, ctx.query.get('expires') ?? '', ctx.query.get('sig') ?? '', share)
    if (verdict === 'expired') throw new HttpError(403, 'Adresse expirée')
    if (verdict !== 'ok') throw new HttpError(403, 'Adresse invalide')
    if (share !== null && !shareServes(share, key)) throw new HttpError(404, 'Fichier introuvable')
    const t = target()
    if (!t) throw new HttpError(404, 'Fichier introuvable')
    await streamObject(ctx, t, key)
    return STREAMED
  })
}
