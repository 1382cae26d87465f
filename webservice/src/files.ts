// Signed image addresses: the stand-in's own HTTPS addresses carrying an
// expiry time and an HMAC of the object key; a valid one streams the object
// from the storage destination (S3 protocol, path-style, SigV4).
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
  sign(key: string, ttlSeconds?: number): string
  verify(key: string, expires: string, sig: string, now?: number): 'ok' | 'expired' | 'invalid'
}

export const DEFAULT_TTL = 3600

const encodeKey = (key: string) => key.split('/').map(encodeURIComponent).join('/')

export function createSigner(secret: Buffer, base: () => string, defaultTtl = DEFAULT_TTL): Signer {
  const mac = (key: string, expires: string) => createHmac('sha256', secret).update(`${key}\n${expires}`).digest('hex')
  return {
    sign(key, ttl = defaultTtl) {
      const expires = String(Math.floor(Date.now() / 1000) + ttl)
      return `${base()}/files/${encodeKey(key)}?expires=${expires}&sig=${mac(key, expires)}`
    },
    verify(key, expires, sig, now = Date.now()) {
      if (!/^\d{1,12}$/.test(expires) || !/^[0-9a-f]{64}$/.test(sig)) return 'invalid'
      const want = Buffer.from(mac(key, expires), 'hex')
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
        Object.assign(out, extra)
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

export function fileRoutes(router: Router, signer: Signer, target: () => StorageTarget | null): void {
  router.add('GET', /^\/files\/(.+)$/, async (ctx) => {
    const key = ctx.params[0]
    if (key.split('/').some((s) => s === '' || s === '.' || s === '..')) throw new HttpError(400, 'Adresse invalide')
    const verdict = signer.verify(key, ctx.query.get('expires') ?? '', ctx.query.get('sig') ?? '')
    if (verdict === 'expired') throw new HttpError(403, 'Adresse expirée')
    if (verdict !== 'ok') throw new HttpError(403, 'Adresse invalide')
    const t = target()
    if (!t) throw new HttpError(404, 'Fichier introuvable')
    await streamObject(ctx, t, key)
    return STREAMED
  })
}
