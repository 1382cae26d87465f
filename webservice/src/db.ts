// Records of the stand-in, in one SQLite file of the data folder.
import Database from 'better-sqlite3'
import { randomBytes } from 'node:crypto'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'

export type Db = Database.Database

const SCHEMA = `
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL DEFAULT '',
  slug TEXT UNIQUE,
  password_hash TEXT NOT NULL,
  watermark_config TEXT,
  public_s3_destination_id TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'autre',
  shoot_date TEXT,
  created_at TEXT NOT NULL,
  location TEXT,
  client_id TEXT,
  delete_protected INTEGER NOT NULL DEFAULT 0,
  local_state TEXT NOT NULL DEFAULT 'local'
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
CREATE TABLE IF NOT EXISTS photos (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  original_filename TEXT NOT NULL DEFAULT '',
  title TEXT,
  format TEXT NOT NULL DEFAULT 'jpg',
  version INTEGER NOT NULL DEFAULT 1,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  file_size_bytes INTEGER NOT NULL DEFAULT 0,
  media_type TEXT NOT NULL DEFAULT 'photo',
  duration_ms INTEGER,
  video_renditions TEXT,
  date_taken TEXT,
  camera_make TEXT,
  camera_model TEXT,
  lens_model TEXT,
  shutter_speed TEXT,
  aperture TEXT,
  iso TEXT,
  focal_length TEXT,
  gps_lat REAL,
  gps_lon REAL,
  is_trashed INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS photos_session ON photos(session_id, position);
`

// Clients and deliveries (served by clients.ts).
export const CLIENTS_SCHEMA = `
CREATE TABLE IF NOT EXISTS clients (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  email TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS clients_user ON clients(user_id);
CREATE TABLE IF NOT EXISTS deliveries (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  slug TEXT,
  is_published INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS deliveries_user ON deliveries(user_id);
`

// Storage destinations (served by destinations.ts); secret keys sealed.
export const DESTINATIONS_SCHEMA = `
CREATE TABLE IF NOT EXISTS s3_destinations (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  bucket TEXT NOT NULL,
  region TEXT,
  access_key_id TEXT NOT NULL,
  secret_sealed TEXT NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0,
  managed INTEGER NOT NULL DEFAULT 0,
  quota_bytes INTEGER,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS s3_destinations_user ON s3_destinations(user_id);
`

// Columns added after the first data folders were made: each is added to an
// older folder's table when it opens.
const ADDED_COLUMNS: readonly { table: string; column: string; decl: string }[] = [
  // A backup state text of a media item, sent only when set (photos.ts).
  { table: 'photos', column: 'sync_state', decl: 'TEXT' },
]

function addMissingColumns(db: Db): void {
  for (const { table, column, decl } of ADDED_COLUMNS) {
    const cols = db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[]
    if (!cols.some((c) => c.name === column)) db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} ${decl}`)
  }
}

export function openDb(dataDir: string): Db {
  mkdirSync(dataDir, { recursive: true })
  const db = new Database(join(dataDir, 'vantel-standin.sqlite'))
  db.pragma('journal_mode = WAL')
  db.pragma('foreign_keys = ON')
  db.pragma('busy_timeout = 5000')
  db.exec(SCHEMA)
  db.exec(CLIENTS_SCHEMA)
  db.exec(DESTINATIONS_SCHEMA)
  addMissingColumns(db)
  return db
}

/** A secret kept in the data folder (signing key of image addresses). */
export function metaSecret(db: Db, key: string): Buffer {
  const row = db.prepare('SELECT value FROM meta WHERE key = ?').get(key) as { value: string } | undefined
  if (row) return Buffer.from(row.value, 'hex')
  const value = randomBytes(32)
  db.prepare('INSERT OR IGNORE INTO meta(key, value) VALUES (?, ?)').run(key, value.toString('hex'))
  return metaSecret(db, key)
}

export const nowIso = () => new Date().toISOString()

/** Empties every table but the signing secret (test mode). */
export function clearAll(db: Db): void {
  db.exec('DELETE FROM s3_destinations; DELETE FROM deliveries; DELETE FROM clients; DELETE FROM photos; DELETE FROM sessions; DELETE FROM tokens; DELETE FROM users;')
}
