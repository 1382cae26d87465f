// The test-mode request log keeps no secret in the clear: passwords, secret
// keys, tokens and signatures are masked in bodies and queries, and every
// Authorization header is masked (a bearer token kept only as its SHA-256,
// the form the service stores, so tests can tell which sign-in a request
// carried).
import { tokenHash } from './auth.js'

/** Names of values that are never kept, in any case and spelling
 *  (`password`, `secretAccessKey`, `secret_access_key`, `access_token`,
 *  `demoToken`, `sig`, `X-Amz-Signature`). */
const SECRET_NAME = /password|secret|token|^sig$|signature|authorization|credential/i
const MASK = '***'

function safeDecode(s: string): string {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '))
  } catch {
    return s
  }
}

function maskMembers(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(maskMembers)
  if (value === null || typeof value !== 'object') return value
  return Object.fromEntries(
    Object.entries(value).map(([k, v]) => [k, SECRET_NAME.test(k) && v !== null ? MASK : maskMembers(v)]),
  )
}

/** A logged body: every JSON member (at any depth) whose name says it holds a
 *  secret is masked; a body that is not JSON (a form, or JSON cut at the
 *  log's 64 KiB) has its `"name": "value"` and `name=value` pairs masked. */
export function redact(body: string): string {
  try {
    const parsed: unknown = JSON.parse(body)
    if (parsed !== null && typeof parsed === 'object') return JSON.stringify(maskMembers(parsed))
  } catch {
    // not JSON, or cut short
  }
  return body
    .replace(/"((?:[^"\\]|\\.)*)"(\s*:\s*)"(?:[^"\\]|\\.)*"/g, (m, name: string, colon: string) =>
      SECRET_NAME.test(name) ? `"${name}"${colon}"${MASK}"` : m)
    .replace(/(^|&)([^=&"{}\s]+)=([^&]*)/g, (m, sep: string, name: string) =>
      SECRET_NAME.test(safeDecode(name)) ? `${sep}${name}=${MASK}` : m)
}

/** A logged query (`?a=1&token=…`) with its secret parameters masked. */
export function redactQuery(search: string): string {
  const params = new URLSearchParams(search)
  let masked = false
  for (const name of new Set(params.keys())) {
    if (!SECRET_NAME.test(name)) continue
    params.set(name, MASK)
    masked = true
  }
  return masked ? `?${params.toString()}` : search
}

/** The logged Authorization header, masked whatever its scheme, and the
 *  SHA-256 of a bearer token. */
export function redactAuthorization(header: string | undefined): { authorization: string | null; tokenSha256: string | null } {
  if (header === undefined) return { authorization: null, tokenSha256: null }
  const bearer = /^Bearer\s+(.+)$/i.exec(header)
  if (bearer) return { authorization: `Bearer ${MASK}`, tokenSha256: tokenHash(bearer[1].trim()) }
  const scheme = /^(\S+)\s/.exec(header)
  return { authorization: scheme ? `${scheme[1]} ${MASK}` : MASK, tokenSha256: null }
}
