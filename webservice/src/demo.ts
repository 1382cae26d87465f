// The demo account of `make run` (only with --demo). Its content grows in
// steps, each applied once and remembered in `meta` (`demo-step:<key>`), so
// a data folder made by an older build gains the newer steps at its next
// start and nothing is added twice.
//
// Steps that refer to the demo's media (delivery sections, site photos, …)
// are marked `needsMedia`: the media are imported by the desktop pipeline
// after the stand-in has started (scripts/demo-seed), which then asks for
// them with POST /api/demo/steps.
import { createUser, issueToken, requireUser } from './auth.js'
import { insertClient } from './clients.js'
import { insertDelivery } from './deliveries.js'
import { demoCatalogue, demoGalleryMedia } from './delivery-demo.js'
import type { Db } from './db.js'
import { HttpError, type Router } from './http.js'
import { insertSession } from './sessions.js'
import { insertSiteMessage } from './site.js'
import { insertShareLink } from './shares.js'
import { mediaOf, sessionNamed } from './delivery-demo.js'

export const DEMO = { email: 'demo@vantel.test', password: 'vantel-demo', name: 'Démo Vantel', slug: 'demo' }

export interface DemoContext {
  db: Db
  /** The demo account's id. */
  userId: string
}

export interface DemoStep {
  /** Remembered once applied; never rename a step that has shipped. */
  key: string
  /** Runs only once the demo's media are registered (see above). */
  needsMedia?: boolean
  run(ctx: DemoContext): void
}

/** The steps in the order they apply. Later issues append; none is edited once shipped. */
export const DEMO_STEPS: DemoStep[] = [
  {
    key: 'base-1',
    run({ db, userId }) {
      // Data folders older than the steps already hold this content.
      if (db.prepare('SELECT 1 FROM sessions WHERE user_id = ? LIMIT 1').get(userId)) return
      const client = insertClient(db, userId, { name: 'Claire Martin', email: 'claire.martin@example.test' })
      const wedding = insertSession(db, userId, {
        name: 'Mariage Claire & Hugo', type: 'mariage', shoot_date: '2025-06-14', location: 'Annecy', client_id: client,
      })
      insertSession(db, userId, { name: 'Portraits studio', type: 'portrait', shoot_date: '2025-09-03' })
      insertDelivery(db, userId, { name: 'Galerie du mariage', slug: 'mariage-claire-hugo', session_id: wedding, is_published: true })
    },
  },
  {
    // The clients screen and the session menu: four clients (one on two
    // sessions with every contact, one without any), and a third session,
    // delete-protected.
    key: 'clients-sessions-1',
    run({ db, userId }) {
      const idOf = (table: 'clients' | 'sessions', name: string) =>
        (db.prepare(`SELECT id FROM ${table} WHERE user_id = ? AND name = ? ORDER BY created_at LIMIT 1`).get(userId, name) as
          { id: string } | undefined)?.id
      const claire = idOf('clients', 'Claire Martin') ?? insertClient(db, userId, { name: 'Claire Martin', email: 'claire.martin@example.test' })
      db.prepare('UPDATE clients SET phone = ?, notes = ? WHERE id = ?')
        .run('06 12 34 56 78', 'Préfère les tirages mats. Album photo prévu pour l’anniversaire de mariage.', claire)
      const wedding = idOf('sessions', 'Mariage Claire & Hugo')
      if (wedding) db.prepare('UPDATE sessions SET client_id = ? WHERE id = ?').run(claire, wedding)
      insertSession(db, userId, {
        name: 'Fiançailles Claire & Hugo', type: 'evenement', shoot_date: '2025-02-08', location: 'Lyon', client_id: claire,
        delete_protected: true,
      })
      const sophie = insertClient(db, userId, { name: 'Sophie Laurent', email: 'sophie.laurent@example.test', phone: '07 45 12 89 30' })
      const portraits = idOf('sessions', 'Portraits studio')
      if (portraits) db.prepare('UPDATE sessions SET client_id = ? WHERE id = ? AND client_id IS NULL').run(sophie, portraits)
      insertClient(db, userId, { name: 'Julien Moreau' })
      insertClient(db, userId, {
        name: 'Atelier Horizon', email: 'contact@atelier-horizon.example.test', notes: 'Agence — portraits corporate chaque trimestre.',
      })
    },
  },
  {
    // The catalogue, payments configured but not connected, the wedding
    // gallery's theme, access, products and family code, a public draft.
    key: 'deliveries-1',
    run: ({ db, userId }) => demoCatalogue(db, userId),
  },
  {
    // The wedding gallery's sections, the code limited to one of them, its
    // orders and its visitors' activity.
    key: 'deliveries-media-1',
    needsMedia: true,
    run: ({ db, userId }) => demoGalleryMedia(db, userId),
  },
  {
    // The site's inbox: one message read, one without an address, one of several lines.
    key: 'site-messages-1',
    run({ db, userId }) {
      const daysAgo = (days: number, hour: number) => {
        const d = new Date()
        d.setDate(d.getDate() - days)
        d.setHours(hour, 0, 0, 0)
        return d.toISOString()
      }
      insertSiteMessage(db, userId, {
        sender_name: 'Camille Dubois', sender_email: 'camille.dubois@example.test',
        message: 'Bonjour, nous nous marions en septembre prochain à Lyon. Seriez-vous disponible le 13 ? Merci !',
        created_at: daysAgo(9, 10), read_at: daysAgo(8, 18),
      })
      insertSiteMessage(db, userId, {
        sender_name: 'Paul', sender_email: null,
        message: 'Très belles photos du mariage de Claire et Hugo, bravo.',
        created_at: daysAgo(3, 21),
      })
      insertSiteMessage(db, userId, {
        sender_name: 'Sophie Laurent', sender_email: 'sophie.laurent@example.test',
        message: 'Bonjour,\n\nJe cherche un photographe pour une séance en famille :\n- deux adultes et trois enfants\n- en extérieur, plutôt en fin de journée\n\nQuels sont vos tarifs ?\nSophie',
        created_at: new Date(Date.now() - 2 * 3600_000).toISOString(),
      })
    },
  },
  {
    // The inspector's share dialog: the wedding's first photo with a link
    // shown in the browser, opened from a phone and by a chat's preview, and
    // a download link that has expired.
    key: 'shares-1',
    needsMedia: true,
    run({ db, userId }) {
      const first = mediaOf(db, userId, sessionNamed(db, userId, 'Mariage Claire & Hugo'))[0]
      if (!first) return
      const ago = (hours: number) => new Date(Date.now() - hours * 3600_000).toISOString()
      insertShareLink(db, userId, first.id, {
        mode: 'download', expiresAt: ago(30), createdAt: ago(24 * 9),
      })
      insertShareLink(db, userId, first.id, {
        mode: 'view', expiresAt: null, createdAt: ago(50),
        opens: [
          { at: ago(49), userAgent: 'Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)', ip: '203.0.113.7' },
          { at: ago(26), userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1', ip: '198.51.100.23' },
        ],
      })
    },
  },
]

const marker = (key: string) => `demo-step:${key}`

/** The demo account's id, made on first use. */
export function demoUserId(db: Db): string {
  const row = db.prepare('SELECT id FROM users WHERE email = ?').get(DEMO.email) as { id: string } | undefined
  return row ? row.id : createUser(db, DEMO)
}

/** Applies the steps not yet applied (media steps only when `mediaReady`); answers their keys. */
export function runDemoSteps(db: Db, opts: { mediaReady: boolean }, steps: DemoStep[] = DEMO_STEPS): string[] {
  const userId = demoUserId(db)
  const done = db.prepare('SELECT 1 FROM meta WHERE key = ?')
  const mark = db.prepare('INSERT OR IGNORE INTO meta(key, value) VALUES (?, ?)')
  const ran: string[] = []
  for (const step of steps) {
    if (done.get(marker(step.key))) continue
    if (step.needsMedia && !opts.mediaReady) continue
    db.transaction(() => {
      step.run({ db, userId })
      mark.run(marker(step.key), new Date().toISOString())
    })()
    ran.push(step.key)
  }
  return ran
}

/** A fresh bearer token for the demo account: the sign-in code `make run` prints. */
export function issueDemoToken(db: Db): string {
  return issueToken(db, demoUserId(db))
}

/** POST /api/demo/steps (demo account only): applies the media steps once the media are in. */
export function demoRoutes(router: Router, db: Db): void {
  router.add('POST', '/api/demo/steps', (ctx) => {
    const user = requireUser(db, ctx)
    if (user.email.toLowerCase() !== DEMO.email) throw new HttpError(403, 'Réservé au compte de démonstration')
    return { ran: runDemoSteps(db, { mediaReady: true }) }
  })
}
