import { describe, expect, test } from 'vitest'
import { createPendingFileDeletions, PENDING_FILE_DELETIONS_KEY } from './pendingFileDeletions'

const A = '0a1b2c3d-0000-4000-8000-00000000000a'
const B = '0a1b2c3d-0000-4000-8000-00000000000b'

function memory(initial?: string) {
  const held = new Map<string, string>(initial === undefined ? [] : [[PENDING_FILE_DELETIONS_KEY, initial]])
  return { held, getItem: (k: string) => held.get(k) ?? null, setItem: (k: string, v: string) => void held.set(k, v), removeItem: (k: string) => void held.delete(k) }
}

describe('the files left by an emptying, kept on this computer', () => {
  test.each<[string, string, unknown[]]>([
    ['not JSON', '{', []],
    ['a list instead of accounts', JSON.stringify([{ id: A }]), []],
    ['ids that are no media id, repeated ids, an odd kind', JSON.stringify({ u1: [{ id: '../x' }, { id: A, media_type: 'video' }, { id: A }, { id: B, media_type: 'raw' }, null] }),
      [{ id: A, media_type: 'video' }, { id: B, media_type: 'photo' }]],
  ])('what is read back from %s', (_what, raw, want) => {
    expect(createPendingFileDeletions(memory(raw)).list('u1')).toEqual(want)
  })

  test('per account: added once, removed by id, the key gone once nothing is left', () => {
    const storage = memory()
    const pending = createPendingFileDeletions(storage)
    pending.add('u1', [{ id: A, media_type: 'photo' }, { id: A, media_type: 'photo' }])
    pending.add('u2', [{ id: B, media_type: 'video' }])
    pending.add('u1', [{ id: A, media_type: 'photo' }, { id: B, media_type: 'photo' }])
    pending.add('', [{ id: A, media_type: 'photo' }])
    expect(pending.list('u1').map((f) => f.id)).toEqual([A, B])
    expect(pending.list('')).toEqual([])
    pending.remove('u1', [A, B])
    expect(JSON.parse(storage.held.get(PENDING_FILE_DELETIONS_KEY)!)).toEqual({ u2: [{ id: B, media_type: 'video' }] })
    pending.remove('u2', [B])
    expect(storage.held.has(PENDING_FILE_DELETIONS_KEY)).toBe(false)
  })
})
