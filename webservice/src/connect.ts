// Payment collection. The stand-in plays the payment provider too: the
// onboarding address it hands out is one of its own pages, valid one hour and
// once, on which the account is connected in the provider's test mode.
import { createHash, randomBytes } from 'node:crypto'
import type { ConnectStatus } from '../../frontend/shell/records.js'
import { requireUser } from './auth.js'
import type { Db } from './db.js'
import { flag } from './fields.js'
import { HttpError, type Ctx, type Router } from './http.js'
import { STREAMED } from './files.js'
import { escapeHtml } from './html.js'

const ONBOARDING_TTL_MS = 3600_000
const hash = (token: string) => createHash('sha256').update(token).digest('hex')

interface ConnectRow {
  configured: number
  connected: number
  charges_enabled: number
  livemode: number
}

export function connectStatus(db: Db, userId: string): ConnectStatus {
  const r = db.prepare('SELECT * FROM connect_accounts WHERE user_id = ?').get(userId) as ConnectRow | undefined
  if (!r) return { configured: true, connected: false, chargesEnabled: false, livemode: false }
  return { configured: flag(r.configured), connected: flag(r.connected), chargesEnabled: flag(r.charges_enabled), livemode: flag(r.livemode) }
}

export function setConnectStatus(db: Db, userId: string, s: ConnectStatus): void {
  db.prepare(
    `INSERT INTO connect_accounts(user_id, configured, connected, charges_enabled, livemode) VALUES (?, ?, ?, ?, ?)
     ON CONFLICT(user_id) DO UPDATE SET configured = excluded.configured, connected = excluded.connected,
       charges_enabled = excluded.charges_enabled, livemode = excluded.livemode`,
  ).run(userId, s.configured ? 1 : 0, s.connected ? 1 : 0, s.chargesEnabled ? 1 : 0, s.livemode ? 1 : 0)
}

function page(ctx: Ctx, status: number, title: string, body: string): typeof STREAMED {
  const html = Buffer.from(`<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font:15px/1.5 system-ui,sans-serif;max-width:520px;margin:60px auto;padding:0 20px;color:#1c1c1e}
button{font:inherit;padding:8px 14px;margin:6px 6px 0 0;border-radius:8px;border:1px solid #ccc;cursor:pointer}
.main{background:#635bff;color:#fff;border-color:#635bff}</style></head>
<body><h1>${escapeHtml(title)}</h1>${body}</body></html>`)
  ctx.res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': html.length, 'Cache-Control': 'no-store' })
  ctx.res.end(html)
  return STREAMED
}

/** The user a live onboarding token belongs to, or null. */
function onboardingUser(db: Db, token: string): string | null {
  const row = db.prepare('SELECT user_id, expires_at FROM connect_onboarding WHERE token_hash = ?').get(hash(token)) as
    { user_id: string; expires_at: number } | undefined
  return row && row.expires_at > Date.now() ? row.user_id : null
}

export function connectRoutes(router: Router, db: Db, base: () => string): void {
  router.add('GET', '/api/connect/status', (ctx) => connectStatus(db, requireUser(db, ctx).id))

  router.add('POST', '/api/connect/onboard', (ctx) => {
    const user = requireUser(db, ctx)
    if (!connectStatus(db, user.id).configured) throw new HttpError(409, 'L’encaissement n’est pas disponible pour ce compte')
    const token = randomBytes(24).toString('base64url')
    db.prepare('DELETE FROM connect_onboarding WHERE user_id = ? OR expires_at <= ?').run(user.id, Date.now())
    db.prepare('INSERT INTO connect_onboarding(token_hash, user_id, expires_at) VALUES (?, ?, ?)')
      .run(hash(token), user.id, Date.now() + ONBOARDING_TTL_MS)
    return { url: `${base()}/connect/onboard/${token}` }
  })

  router.add('GET', '/connect/onboard/:token', (ctx) => {
    if (!onboardingUser(db, ctx.params[0])) return page(ctx, 404, 'Lien expiré', '<p>Ce lien de configuration n’est plus valable. Relancez la configuration depuis Vantel2.</p>')
    return page(ctx, 200, 'Relier votre compte de paiement',
      `<p>Service de démonstration : le compte est relié en mode test, aucun paiement réel n’est encaissé.</p>
<form method="post"><button class="main" name="charges" value="1">Relier et activer les paiements</button>
<button name="charges" value="0">Relier sans activer les paiements</button></form>`)
  })

  router.add('POST', '/connect/onboard/:token', (ctx) => {
    const userId = onboardingUser(db, ctx.params[0])
    if (!userId) return page(ctx, 404, 'Lien expiré', '<p>Ce lien de configuration n’est plus valable. Relancez la configuration depuis Vantel2.</p>')
    const charges = new URLSearchParams(ctx.rawBody.toString('utf8')).get('charges') !== '0'
    db.transaction(() => {
      db.prepare('DELETE FROM connect_onboarding WHERE token_hash = ?').run(hash(ctx.params[0]))
      setConnectStatus(db, userId, { configured: true, connected: true, chargesEnabled: charges, livemode: false })
    })()
    return page(ctx, 200, 'Compte relié', '<p>Votre compte de paiement est relié. Vous pouvez revenir dans Vantel2.</p>')
  })
}
