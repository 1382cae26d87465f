import { describe, expect, test } from 'vitest'
import {
  agreeLabel, countLabel, kindsLabel, mediaCountLabel, mediaKind, mediaKindOf, mediaNoun, noneLabel, oneLabel,
  someLabel, type MediaKind,
} from './wording'

describe('kinds', () => {
  test.each([
    [5, 0, 'photo'], [0, 0, 'photo'], [3, -1, 'photo'], [3, 2, 'mixed'], [0, 2, 'video'], [-1, 2, 'video'],
  ])('mediaKind(%s, %s) = %s', (p, v, k) => expect(mediaKind(p, v)).toBe(k))

  test.each([
    [[], 'photo'],
    [[{ media_type: 'photo' }, { media_type: null }], 'photo'],
    [[{ media_type: 'video' }], 'video'],
    [[{ media_type: 'video' }, { media_type: 'photo' }], 'mixed'],
  ])('mediaKindOf(%j) = %s', (items, k) => expect(mediaKindOf(items)).toBe(k))
})

describe('labels', () => {
  test.each([
    ['photo', undefined, 'photos'], ['photo', 1, 'photo'], ['photo', 0, 'photo'], ['video', 2, 'vidéos'],
    ['video', 1, 'vidéo'], ['mixed', 3, 'éléments'], ['mixed', 1, 'élément'],
  ])('mediaNoun(%s, %s) = %s', (k, n, out) => expect(mediaNoun(k as MediaKind, n)).toBe(out))

  test.each([
    [0, 'photo', '0 photo'], [1, 'video', '1 vidéo'], [4, 'mixed', '4 éléments'],
  ])('countLabel(%s, %s) = %s', (n, k, out) => expect(countLabel(n, k as MediaKind)).toBe(out))

  test.each([
    [5, 2, '3 photos · 2 vidéos'], [2, 2, '2 vidéos'], [1, 0, '1 photo'], [1, undefined, '1 photo'],
    [0, 0, '0 photo'], [4, 1, '3 photos · 1 vidéo'], [2, 1, '1 photo · 1 vidéo'],
  ])('mediaCountLabel(%s, %s) = %s', (t, v, out) => expect(mediaCountLabel(t, v)).toBe(out))

  test.each([
    ['photo', 3, 'supprimées'], ['mixed', 1, 'supprimé'], ['mixed', 2, 'supprimés'], ['video', 1, 'supprimée'],
    ['photo', undefined, 'supprimées'],
  ])('agreeLabel(%s, supprimé, %s) = %s', (k, n, out) => expect(agreeLabel(k as MediaKind, 'supprimé', n)).toBe(out))

  test.each<[MediaKind, string, string, string, string]>([
    ['photo', 'Aucune photo', 'une photo', 'des photos', 'photos'],
    ['video', 'Aucune vidéo', 'une vidéo', 'des vidéos', 'vidéos'],
    ['mixed', 'Aucun élément', 'un élément', 'des photos ou des vidéos', 'photos et vidéos'],
  ])('%s: none/one/some/kinds', (k, none, one, some, kinds) => {
    expect([noneLabel(k), oneLabel(k), someLabel(k), kindsLabel(k)]).toEqual([none, one, some, kinds])
  })
})
