// Test support: a stand-in on a free port in a temporary data folder, and a
// small HTTPS client that trusts the stand-in's certificate authority.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import https from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startStandin, type Standin, type StandinOptions } from '../src/server.js'

export interface Answer {
  status: number
  headers: Record<string, string | string[] | undefined>
  text: string
  json: any
}

export interface Running extends Standin {
  request(method: string, path: string, opts?: { token?: string; body?: unknown; headers?: Record<string, string> }): Promise<Answer>
  seed(body: unknown): Promise<any>
  stop(): Promise<void>
}

export function get(url: string, ca: Buffer, headers: Record<string, string> = {}, method = 'GET', body?: string): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca }, (res) => {
      const chunks: Buffer[] = []
      res.on('data', (c) => chunks.push(c))
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8')
        let json: unknown = undefined
        try {
          json = JSON.parse(text)
        } catch {
          /* not JSON */
        }
        resolve({ status: res.statusCode ?? 0, headers: res.headers, text, json })
      })
    })
    req.on('error', reject)
    if (body !== undefined) req.write(body)
    req.end()
  })
}

export async function startTest(extra: Partial<StandinOptions> = {}): Promise<Running> {
  const dataDir = mkdtempSync(join(tmpdir(), 'vantel-standin-'))
  const s = await startStandin({ dataDir, test: true, ...extra })
  const ca = readFileSync(s.caFile)
  const request: Running['request'] = (method, path, opts = {}) => {
    const headers: Record<string, string> = { ...(opts.headers ?? {}) }
    if (opts.token) headers.Authorization = `Bearer ${opts.token}`
    let body: string | undefined
    if (opts.body !== undefined) {
      body = typeof opts.body === 'string' ? opts.body : JSON.stringify(opts.body)
      headers['Content-Type'] ??= 'application/json'
    }
    return get(s.baseUrl + path, ca, headers, method, body)
  }
  return {
    ...s,
    request,
    async seed(body) {
      const a = await request('POST', '/__test/seed', { body })
      if (a.status !== 200) throw new Error(`seed failed: ${a.text}`)
      return a.json
    },
    async stop() {
      await s.close()
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}
