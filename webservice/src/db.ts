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

// Contacts of a client (served by clients.ts), added to data folders made
// before they existed.
export const CLIENT_CONTACT_COLUMNS: Record<string, string> = { phone: 'TEXT', notes: 'TEXT' }

/** Adds each column the table lacks (older data folders; names and types from the fixed lists here); existing ones are left alone. */
export function addMissingColumns(db: Db, table: string, columns: Record<string, string>): void {
  const have = new Set((db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[]).map((c) => c.name))
  for (const [name, type] of Object.entries(columns)) {
    if (!have.has(name)) db.exec(`ALTER TABLE ${table} ADD COLUMN ${name} ${type}`)
  }
}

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

// The public web site and its contact messages (served by site.ts).
export const SITE_SCHEMA = `
CREATE TABLE IF NOT EXISTS sites (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  config TEXT,
  published_config TEXT,
  is_published INTEGER NOT NULL DEFAULT 0,
  published_at TEXT,
  custom_domain TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS site_messages (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  sender_name TEXT NOT NULL,
  sender_email TEXT,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL,
  read_at TEXT
);
CREATE INDEX IF NOT EXISTS site_messages_user ON site_messages(user_id, created_at);
`

// Products, payment collection, deliveries' parts and orders (served by
// products.ts, connect.ts, deliveries.ts, sections.ts, access-codes.ts,
// activity.ts and orders.ts). Every account owns its high-definition product
// from its creation (trigger), older data folders gain theirs at start.
export const DELIVERIES_SCHEMA = `
CREATE TABLE IF NOT EXISTS products (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  label TEXT NOT NULL,
  currency TEXT NOT NULL DEFAULT 'EUR',
  default_price_cents INTEGER NOT NULL DEFAULT 0,
  pack_size INTEGER,
  default_on INTEGER NOT NULL DEFAULT 0,
  is_hd_unit INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS products_user ON products(user_id, sort_order);
CREATE UNIQUE INDEX IF NOT EXISTS products_hd ON products(user_id) WHERE is_hd_unit = 1;
CREATE TRIGGER IF NOT EXISTS users_hd_product AFTER INSERT ON users BEGIN
  INSERT INTO products(id, user_id, type, label, currency, default_price_cents, default_on, is_hd_unit, active, sort_order, created_at)
  VALUES ('hd-' || NEW.id, NEW.id, 'digital_unit', 'Fichier Haute Définition', 'EUR', 500, 1, 1, 1, 0, NEW.created_at);
END;
INSERT INTO products(id, user_id, type, label, currency, default_price_cents, default_on, is_hd_unit, active, sort_order, created_at)
  SELECT 'hd-' || u.id, u.id, 'digital_unit', 'Fichier Haute Définition', 'EUR', 500, 1, 1, 1, 0, u.created_at FROM users u
  WHERE NOT EXISTS (SELECT 1 FROM products p WHERE p.user_id = u.id AND p.is_hd_unit = 1);
CREATE TABLE IF NOT EXISTS connect_accounts (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  configured INTEGER NOT NULL DEFAULT 1,
  connected INTEGER NOT NULL DEFAULT 0,
  charges_enabled INTEGER NOT NULL DEFAULT 0,
  livemode INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS connect_onboarding (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sections (
  id TEXT PRIMARY KEY,
  delivery_id TEXT NOT NULL REFERENCES deliveries(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sections_delivery ON sections(delivery_id, sort_order);
CREATE TABLE IF NOT EXISTS section_photos (
  section_id TEXT NOT NULL REFERENCES sections(id) ON DELETE CASCADE,
  photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (section_id, photo_id)
);
CREATE TABLE IF NOT EXISTS access_codes (
  id TEXT PRIMARY KEY,
  delivery_id TEXT NOT NULL REFERENCES deliveries(id) ON DELETE CASCADE,
  code TEXT NOT NULL UNIQUE,
  label TEXT,
  free_downloads INTEGER NOT NULL DEFAULT 0,
  section_ids TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS access_codes_delivery ON access_codes(delivery_id);
CREATE TABLE IF NOT EXISTS delivery_products (
  delivery_id TEXT NOT NULL REFERENCES deliveries(id) ON DELETE CASCADE,
  product_id TEXT NOT NULL REFERENCES products(id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 0,
  price_cents_override INTEGER,
  free_price INTEGER NOT NULL DEFAULT 0,
  suggested_price_cents INTEGER,
  min_price_cents INTEGER,
  PRIMARY KEY (delivery_id, product_id)
);
CREATE TABLE IF NOT EXISTS activity_log (
  id TEXT PRIMARY KEY,
  delivery_id TEXT NOT NULL REFERENCES deliveries(id) ON DELETE CASCADE,
  code_id TEXT,
  event_type TEXT NOT NULL,
  photo_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS activity_delivery ON activity_log(delivery_id, created_at);
CREATE TABLE IF NOT EXISTS orders (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  delivery_id TEXT NOT NULL,
  code TEXT,
  email TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  amount_cents INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'EUR',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS orders_delivery ON orders(user_id, delivery_id, created_at);
CREATE TABLE IF NOT EXISTS order_items (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  product_label TEXT NOT NULL DEFAULT '',
  item_type TEXT NOT NULL,
  photo_filename TEXT NOT NULL DEFAULT '',
  quantity INTEGER NOT NULL DEFAULT 1,
  free_quota_applied INTEGER NOT NULL DEFAULT 0,
  free_price INTEGER NOT NULL DEFAULT 0,
  line_total_cents INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS order_items_order ON order_items(order_id, position);
`

// Columns of `deliveries` newer than its first form; added to older data folders.
const DELIVERY_COLUMNS: Record<string, string> = {
  theme: "TEXT NOT NULL DEFAULT 'modern'",
  access_mode: "TEXT NOT NULL DEFAULT 'code'",
  sales_mode: "TEXT NOT NULL DEFAULT 'shop'",
  allow_downloads: 'INTEGER NOT NULL DEFAULT 1',
  free_downloads_default: 'INTEGER NOT NULL DEFAULT 0',
  freed_at: 'TEXT',
  freed_by: 'TEXT',
}

// Media items' columns added after the first data folders were made.
const PHOTO_ADDED_COLUMNS: Record<string, string> = {
  // A backup state text of a media item, sent only when set (photos.ts).
  sync_state: 'TEXT',
}

// Share links of the account's items and their openings; both go with the item.
export const SHARES_SCHEMA = `
CREATE TABLE IF NOT EXISTS share_links (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  token TEXT NOT NULL UNIQUE,
  mode TEXT NOT NULL,
  expires_at TEXT,
  open_count INTEGER NOT NULL DEFAULT 0,
  last_opened_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS share_links_photo ON share_links(photo_id, created_at);
CREATE TABLE IF NOT EXISTS share_opens (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  link_id TEXT NOT NULL REFERENCES share_links(id) ON DELETE CASCADE,
  opened_at TEXT NOT NULL,
  user_agent TEXT,
  ip TEXT
);
CREATE INDEX IF NOT EXISTS share_opens_link ON share_opens(link_id, opened_at);
`

export function openDb(dataDir: string): Db {
  mkdirSync(dataDir, { recursive: true })
  const db = new Database(join(dataDir, 'vantel-standin.sqlite'))
  db.pragma('journal_mode = WAL')
  db.pragma('foreign_keys = ON')
  db.pragma('busy_timeout = 5000')
  db.exec(SCHEMA)
  db.exec(CLIENTS_SCHEMA)
  addMissingColumns(db, 'clients', CLIENT_CONTACT_COLUMNS)
  db.exec(DESTINATIONS_SCHEMA)
  addMissingColumns(db, 'photos', PHOTO_ADDED_COLUMNS)
  db.exec(SITE_SCHEMA)
  addMissingColumns(db, 'deliveries', DELIVERY_COLUMNS)
  db.exec(DELIVERIES_SCHEMA)
  db.exec(SHARES_SCHEMA)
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
