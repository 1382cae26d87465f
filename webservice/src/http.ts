// A small router over node:https: JSON in, JSON out, failures as {error}.
import type { IncomingMessage, ServerResponse } from 'node:http'

export class HttpError extends Error {
  constructor(public status: number, message: string) {
    super(message)
  }
}

export interface Ctx {
  req: IncomingMessage
  res: ServerResponse
  method: string
  path: string
  query: URLSearchParams
  params: string[]
  rawBody: Buffer
  /** The JSON body; a body that is not JSON fails with 400. */
  json(): unknown
}

export type Handler = (ctx: Ctx) => unknown | Promise<unknown>

interface Route {
  method: string
  pattern: RegExp
  handler: Handler
}

export class Router {
  private routes: Route[] = []
  private limits = new Map<string, number>()

  /** Bodies of requests to this path may reach `bytes` (others: MAX_BODY). */
  limitBody(path: string, bytes: number): this {
    this.limits.set(path, bytes)
    return this
  }

  bodyLimit(path: string): number {
    return this.limits.get(path) ?? MAX_BODY
  }

  add(method: string, pattern: string | RegExp, handler: Handler): this {
    const re = typeof pattern === 'string' ? new RegExp(`^${pattern.replace(/:[a-z]+/gi, '([^/]+)')}$`) : pattern
    this.routes.push({ method, pattern: re, handler })
    return this
  }

  /** The matching route; 404 / 405 when none. */
  match(method: string, path: string): { handler: Handler; params: string[] } {
    let pathKnown = false
    for (const r of this.routes) {
      const m = r.pattern.exec(path)
      if (!m) continue
      pathKnown = true
      if (r.method === method) return { handler: r.handler, params: m.slice(1).map(decodeSegment) }
    }
    throw pathKnown ? new HttpError(405, 'Méthode non prise en charge') : new HttpError(404, 'Introuvable')
  }
}

function decodeSegment(s: string): string {
  try {
    return decodeURIComponent(s)
  } catch {
    throw new HttpError(400, 'Adresse invalide')
  }
}

export const MAX_BODY = 1 << 20

export function readBody(req: IncomingMessage, limit = MAX_BODY): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = []
    let size = 0
    req.on('data', (c: Buffer) => {
      size += c.length
      if (size > limit) {
        reject(new HttpError(413, 'Requête trop volumineuse'))
        req.resume()
        return
      }
      chunks.push(c)
    })
    req.on('end', () => resolve(Buffer.concat(chunks)))
    req.on('error', reject)
  })
}

export function sendJson(res: ServerResponse, status: number, value: unknown): void {
  const body = Buffer.from(JSON.stringify(value))
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length })
  res.end(body)
}

/** A JSON object body, else 400. */
export function objectBody(ctx: Ctx): Record<string, unknown> {
  const b = ctx.json()
  if (!b || typeof b !== 'object' || Array.isArray(b)) throw new HttpError(400, 'Requête invalide')
  return b as Record<string, unknown>
}
