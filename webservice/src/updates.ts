// The update manifest and its packages. A release is published from a
// folder (`--updates DIR`: `release.json` with {version, notes?, pub_date?,
// package, platform?}, the package file and its minisign signature
// `<package>.minisig` beside it) or, in test mode, through
// `POST /__test/update`. Without a release the manifest answers 204.
import { existsSync, readFileSync, statSync } from 'node:fs'
import { basename, join } from 'node:path'
import { STREAMED } from './files.js'
import { HttpError, objectBody, type Router } from './http.js'

export const MANIFEST_PATH = '/api/updates/manifest.json'
export const PACKAGE_PREFIX = '/api/updates/packages/'
export const DEFAULT_PLATFORM = 'linux-x86_64-app'

export interface Release {
  version: string
  notes?: string
  pub_date?: string
  /** The package's file name in the addresses. */
  name: string
  /** The package bytes, or a file read at each download. */
  bytes?: Buffer
  file?: string
  /** The minisign signature file's text. */
  signature: string
  /** The platform key of the entry; null puts url and signature at the top level. */
  platform: string | null
  /** Sends the package without Content-Length (chunked). */
  noLength?: boolean
}

export class UpdateState {
  release: Release | null = null
  constructor(public dir: string | null = null) {}

  /** The published release: the test one, else the folder's. */
  current(): Release | null {
    if (this.release) return this.release
    if (!this.dir) return null
    const meta = join(this.dir, 'release.json')
    if (!existsSync(meta)) return null
    const r = JSON.parse(readFileSync(meta, 'utf8')) as Record<string, unknown>
    const name = basename(String(r.package ?? ''))
    const file = join(this.dir, name)
    return {
      version: String(r.version),
      notes: typeof r.notes === 'string' ? r.notes : undefined,
      pub_date: typeof r.pub_date === 'string' ? r.pub_date : undefined,
      name,
      file,
      signature: readFileSync(file + '.minisig', 'utf8'),
      platform: r.platform === null ? null : typeof r.platform === 'string' ? r.platform : DEFAULT_PLATFORM,
    }
  }
}

export function manifestFor(r: Release, baseUrl: string): Record<string, unknown> {
  const entry = {
    url: baseUrl + PACKAGE_PREFIX + encodeURIComponent(r.name),
    // As the update service publishes it: the Base64 text of the signature file.
    signature: Buffer.from(r.signature, 'utf8').toString('base64'),
  }
  const out: Record<string, unknown> = { version: r.version, notes: r.notes ?? '', pub_date: r.pub_date ?? new Date(0).toISOString() }
  if (r.platform === null) Object.assign(out, entry)
  else out.platforms = { [r.platform]: entry }
  return out
}

export function updateRoutes(router: Router, state: UpdateState, base: () => string): void {
  router.add('GET', MANIFEST_PATH, (ctx) => {
    const r = state.current()
    if (!r) {
      ctx.res.writeHead(204)
      ctx.res.end()
      return STREAMED
    }
    return manifestFor(r, base())
  })
  router.add('GET', /^\/api\/updates\/packages\/([^/]+)$/, (ctx) => {
    const r = state.current()
    if (!r || ctx.params[0] !== r.name) throw new HttpError(404, 'Paquet introuvable')
    if (r.file && (!existsSync(r.file) || !statSync(r.file).isFile())) throw new HttpError(404, 'Paquet introuvable')
    const body = r.bytes ?? readFileSync(r.file!)
    const headers: Record<string, string | number> = { 'Content-Type': 'application/gzip' }
    if (!r.noLength) headers['Content-Length'] = body.length
    ctx.res.writeHead(200, headers)
    // Several writes, so that a client sees the download in chunks.
    const step = 64 * 1024
    for (let i = 0; i < body.length; i += step) ctx.res.write(body.subarray(i, i + step))
    ctx.res.end()
    return STREAMED
  })
}

/** Test mode: POST /__test/update publishes a release, DELETE withdraws it. */
export function updateTestRoutes(router: Router, state: UpdateState, baseUrl: () => string): void {
  router.add('POST', '/__test/update', (ctx) => {
    const b = objectBody(ctx)
    if (typeof b.version !== 'string' || typeof b.signature !== 'string') throw new HttpError(400, 'Requête invalide')
    let bytes: Buffer | undefined
    let file: string | undefined
    if (typeof b.package === 'string') bytes = Buffer.from(b.package, 'base64')
    else if (typeof b.packageFile === 'string') file = b.packageFile
    else throw new HttpError(400, 'Requête invalide')
    const name = typeof b.name === 'string' && b.name !== '' ? basename(b.name) : `vantel2-${b.version}.tar.gz`
    state.release = {
      version: b.version,
      notes: typeof b.notes === 'string' ? b.notes : undefined,
      pub_date: typeof b.pub_date === 'string' ? b.pub_date : undefined,
      name,
      bytes,
      file,
      signature: b.signature,
      platform: b.platform === null ? null : typeof b.platform === 'string' ? b.platform : DEFAULT_PLATFORM,
      noLength: b.noLength === true,
    }
    return { url: baseUrl() + PACKAGE_PREFIX + encodeURIComponent(name) }
  })
  router.add('DELETE', '/__test/update', () => {
    state.release = null
    return {}
  })
}
