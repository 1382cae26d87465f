// The one column update of an account's row: only that row of that account
// changes, columns in the order given; no field changes nothing.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { openDb } from '../src/db.js'
import { updateOwnRow } from '../src/rows.js'

test('updateOwnRow changes the owner\'s row only, and nothing without fields', () => {
  const dir = mkdtempSync(join(tmpdir(), 'vantel-rows-'))
  const db = openDb(dir)
  try {
    const now = new Date().toISOString()
    for (const u of ['u1', 'u2']) {
      db.prepare('INSERT INTO users(id, email, password_hash, created_at) VALUES (?, ?, ?, ?)').run(u, `${u}@x.test`, 'x', now)
    }
    const add = db.prepare('INSERT INTO clients(id, user_id, name, created_at) VALUES (?, ?, ?, ?)')
    add.run('c1', 'u1', 'Avant', now)
    add.run('c2', 'u2', 'Avant', now)
    const row = (id: string) => db.prepare('SELECT name, email FROM clients WHERE id = ?').get(id)

    updateOwnRow(db, 'clients', { name: 'Après', email: 'a@b.test' }, 'c1', 'u1')
    updateOwnRow(db, 'clients', { name: 'Pas le sien' }, 'c2', 'u1')
    updateOwnRow(db, 'clients', {}, 'c2', 'u2')
    assert.deepEqual([row('c1'), row('c2')], [{ name: 'Après', email: 'a@b.test' }, { name: 'Avant', email: null }])
  } finally {
    db.close()
    rmSync(dir, { recursive: true, force: true })
  }
})
