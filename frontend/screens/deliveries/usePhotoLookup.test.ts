import { describe, expect, test } from 'vitest'
import { deferred, scriptedApi, type Answer } from '../../cloud/testApi'
import { createPhotoLookup, LOOKUP_TTL_MS } from './usePhotoLookup'

const MINUTE = 60_000

function make(answer: (ids: string[]) => Answer | Promise<Answer>) {
  let now = 1_000_000
  const s = scriptedApi({
    'POST /api/photos/lookup': (_m, body) => answer((body as { ids: string[] }).ids),
    'GET /api/photos/session/s1': () => ({ status: 200, body: [{ id: 'p2', format: 'jpg' }, { id: 'p1', format: 'mov', media_type: 'video' }] }),
    'GET /api/photos/session/gone': () => ({ status: 404, body: { error: 'Séance introuvable' } }),
  })
  const lookup = createPhotoLookup({ api: s.api, now: () => now })
  const sent = () => s.seen.filter((c) => c.path === '/api/photos/lookup').map((c) => (c.body as { ids: string[] }).ids)
  return { lookup, sent, advance: (ms: number) => void (now += ms) }
}

const found = (ids: string[], extra: Record<string, Record<string, unknown>> = {}): Answer => ({
  status: 200,
  body: {
    photos: ids.filter((id) => !id.startsWith('missing')).map((id) => ({ id, format: 'jpg', media_type: 'photo', ...(extra[id] ?? {}) })),
    urls: Object.fromEntries(ids.filter((id) => !id.startsWith('missing') && id !== 'nourl').map((id) => [id, { thumbUrl: `https://t/${id}` }])),
  },
})

describe('photo lookup', () => {
  test('an id named three times is sent once; fresh entries are not asked again', async () => {
    const { lookup, sent } = make((ids) => found(ids))
    await lookup.ensure(['a', 'a', 'b', 'a'])
    await lookup.ensure(['a', 'b'])
    expect(sent()).toEqual([['a', 'b']])
    expect(lookup.thumbOf('a')).toBe('https://t/a')
    expect(lookup.photoOf('b')?.id).toBe('b')
    expect([lookup.photoOf('zz'), lookup.thumbOf('zz')]).toEqual([null, ''])
  })

  test('an entry 9 minutes old is kept, one 11 minutes old is asked again; both are shown meanwhile', async () => {
    const { lookup, sent, advance } = make((ids) => found(ids))
    await lookup.ensure(['old'])
    advance(2 * MINUTE)
    await lookup.ensure(['young'])
    advance(9 * MINUTE)
    expect(lookup.photoOf('old')?.id).toBe('old')
    await lookup.ensure(['old', 'young'])
    expect(sent()).toEqual([['old'], ['young'], ['old']])
    advance(LOOKUP_TTL_MS)
    await lookup.ensure(['old', 'young'])
    expect(sent().at(-1)).toEqual(['young'])
  })

  test('an id a successful lookup did not return is never asked again; a refused lookup is asked again', async () => {
    let refuse = true
    const { lookup, sent, advance } = make((ids) => (refuse ? { status: 500 } : found(ids)))
    await lookup.ensure(['x', 'missing-1'])
    refuse = false
    await lookup.ensure(['x', 'missing-1'])
    advance(30 * MINUTE)
    await lookup.ensure(['x', 'missing-1'])
    expect(sent()).toEqual([['x', 'missing-1'], ['x', 'missing-1'], ['x']])
  })

  test('overlapping answers are both kept, each merged into the cache as it is on arrival', async () => {
    const first = deferred()
    const { lookup } = make((ids) => (ids[0] === 'a' ? first.promise : found(ids)))
    const a = lookup.ensure(['a'])
    await lookup.ensure(['b'])
    first.resolve(found(['a']))
    await a
    expect([lookup.thumbOf('a'), lookup.thumbOf('b')]).toEqual(['https://t/a', 'https://t/b'])
  })

  test('media type and thumbnail fallbacks', async () => {
    const { lookup } = make((ids) => found(ids, { v: { media_type: 'video' }, V: { media_type: 'VIDEO' }, n: { media_type: null } }))
    await lookup.ensure(['v', 'V', 'n', 'nourl'])
    expect(['v', 'V', 'n'].map((id) => lookup.photoOf(id)?.media_type)).toEqual(['video', 'photo', 'photo'])
    expect(lookup.thumbOf('nourl')).toBe('')
  })

  test('a session\'s media in their order, from the cache; a refused session raises', async () => {
    const { lookup, sent } = make((ids) => found(ids, { p1: { media_type: 'video', title: 'cached' } }))
    const list = await lookup.loadSession('s1')
    expect(list.map((p) => [p.id, p.media_type])).toEqual([['p2', 'photo'], ['p1', 'video']])
    expect(list[1].title).toBe('cached')
    expect(sent()).toEqual([['p2', 'p1']])
    await expect(lookup.loadSession('gone')).rejects.toThrow('Contenu de la séance introuvable')
  })

  test('reset forgets the entries and the missing ids, and drops an answer asked before it', async () => {
    const held = deferred()
    const { lookup, sent } = make((ids) => (ids.includes('late') ? held.promise : found(ids)))
    await lookup.ensure(['a', 'missing-2'])
    const late = lookup.ensure(['late'])
    lookup.reset()
    held.resolve(found(['late']))
    await late
    expect([lookup.photoOf('a'), lookup.photoOf('late')]).toEqual([null, null])
    await lookup.ensure(['missing-2'])
    expect(sent().at(-1)).toEqual(['missing-2'])
  })
})
