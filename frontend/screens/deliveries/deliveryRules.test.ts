import { describe, expect, test } from 'vitest'
import type { ActivityEntry, Photo, Section } from '../../shell/records'
import { sortPhotos } from '../library/usePhotos'
import {
  activityCounts, addressDisplay, codeSectionsText, dragStarted, dropOrder, freeDownloadsText, freeDownloadsValue, isAfter, mailAddress,
  optionalCents, pricePatch, publicAddress, rankPhotos, shareMessage, smsAddress, sortedSectionOrder, whatsappAddress,
} from './deliveryRules'

describe('a drop gives the section its new order', () => {
  const abc = ['a', 'b', 'c']
  test.each([
    ['a onto the left half of b: the same order', 'a', 'b', false, null],
    ['a onto the right half of b', 'a', 'b', true, ['b', 'a', 'c']],
    ['a onto the right half of c', 'a', 'c', true, ['b', 'c', 'a']],
    ['c onto the left half of a', 'c', 'a', false, ['c', 'a', 'b']],
    ['b onto the right half of a: the same order', 'b', 'a', true, null],
    ['c onto the left half of b', 'c', 'b', false, ['a', 'c', 'b']],
    ['onto itself', 'b', 'b', true, null],
    ['no target', 'a', null, false, null],
    ['a target no longer in the section', 'a', 'gone', true, null],
    ['a dragged item no longer in the section', 'gone', 'b', false, null],
  ] as const)('%s', (_name, dragged, target, after, want) => {
    expect(dropOrder(abc, dragged, target, after)).toEqual(want)
  })

  test.each([
    [4, 0, false], [0, 4, false], [4, 2, false], [3, 4, true], [5, 0, true], [-5, 0, true], [0, -6, true],
  ])('a move of (%d, %d) px starts the drag: %s', (dx, dy, started) => {
    expect(dragStarted({ x: 100, y: 100 }, { clientX: 100 + dx, clientY: 100 + dy })).toBe(started)
  })

  test.each([
    [149, false], [150, false], [150.5, true], [199, true], [100, false],
  ])('pointer at x=%d over a cell from 100, 100 wide: after %s', (x, after) => {
    expect(isAfter(x, { left: 100, width: 100 })).toBe(after)
  })
})

const photo = (id: string, over: Partial<Photo> = {}): Photo => ({
  id, session_id: 's', original_filename: `${id}.jpg`, title: null, format: 'jpg', version: 1, width: 10, height: 10,
  file_size_bytes: 100, media_type: 'photo', duration_ms: null, video_renditions: null, date_taken: null, camera_make: null,
  camera_model: null, lens_model: null, shutter_speed: null, aperture: null, iso: null, focal_length: null, gps_lat: null,
  gps_lon: null, is_trashed: false, ...over,
})

describe('a sorted section', () => {
  const records = new Map([
    ['p10', photo('p10', { original_filename: 'IMG_10.JPG', date_taken: '2025:06:14 15:00:00', file_size_bytes: 300 })],
    ['p2', photo('p2', { original_filename: 'img_2.jpg', date_taken: null, file_size_bytes: 100 })],
    ['pe', photo('pe', { original_filename: 'Église.jpg', date_taken: '2025:06:14 09:30:00', file_size_bytes: 200 })],
    ['pz', photo('pz', { original_filename: 'zèbre.jpg', date_taken: '2024:12:31 23:59:59', file_size_bytes: 200 })],
  ])
  const recordOf = (id: string) => records.get(id) ?? null
  const ids = ['x1', 'p10', 'p2', 'x2', 'pe', 'pz']

  test.each([
    ['capture-asc', ['pz', 'pe', 'p10', 'p2', 'x1', 'x2']],
    ['capture-desc', ['p10', 'pe', 'pz', 'p2', 'x1', 'x2']],
    ['name-asc', ['pe', 'p2', 'p10', 'pz', 'x1', 'x2']],
    ['name-desc', ['pz', 'p10', 'p2', 'pe', 'x1', 'x2']],
    ['size-desc', ['p10', 'pe', 'pz', 'p2', 'x1', 'x2']],
    ['size-asc', ['p2', 'pe', 'pz', 'p10', 'x1', 'x2']],
  ])('%s: records in order (no date last, IMG_2 before IMG_10, equal sizes kept), items without a record last as they were', (key, want) => {
    expect(sortedSectionOrder(ids, recordOf, key, sortPhotos)).toEqual(want)
  })
})

describe('the share message and its addresses', () => {
  const address = 'https://vantel.test/atelier/mariage'
  test.each([
    ['code mode with a code: two lines', 'code', 'ABCD2345',
      "Bonjour, voici votre livraison « Mariage » : https://vantel.test/atelier/mariage\nCode d'accès : ABCD2345"],
    ['public mode: one line even with a code', 'public', 'ABCD2345',
      'Bonjour, voici votre livraison « Mariage » : https://vantel.test/atelier/mariage'],
    ['code mode without a code: one line', 'code', '',
      'Bonjour, voici votre livraison « Mariage » : https://vantel.test/atelier/mariage'],
  ])('%s', (_name, mode, code, want) => {
    expect(shareMessage('Mariage', address, mode, code)).toBe(want)
  })

  test('no name reads "Livraison"; no address leaves " : " at the end', () => {
    expect(shareMessage(null, '', 'public', '')).toBe('Bonjour, voici votre livraison « Livraison » : ')
  })

  test('every address encodes as a URI component: é, «, &, +, \' and a line feed', () => {
    const name = "Été & co + l'album"
    const message = shareMessage(name, address, 'code', 'XY')
    const encoded = 'Bonjour%2C%20voici%20votre%20livraison%20%C2%AB%20%C3%89t%C3%A9%20%26%20co%20%2B%20l\'album%20%C2%BB%20%3A%20' +
      'https%3A%2F%2Fvantel.test%2Fatelier%2Fmariage%0ACode%20d\'acc%C3%A8s%20%3A%20XY'
    expect(mailAddress(name, message)).toBe(`mailto:?subject=%C3%89t%C3%A9%20%26%20co%20%2B%20l'album&body=${encoded}`)
    expect(smsAddress(message)).toBe(`sms:?&body=${encoded}`)
    expect(whatsappAddress('https://wa.me/', message)).toBe(`https://wa.me/?text=${encoded}`)
    expect(whatsappAddress('https://api.whatsapp.test/send?phone=', message)).toBe(`https://api.whatsapp.test/send?phone=&text=${encoded}`)
    expect(mailAddress(null, 'x')).toBe('mailto:?subject=Votre%20livraison&body=x')
  })

  test.each([
    ['the slugs', { id: 'u1', slug: 'atelier' }, { id: 'd1', slug: 'mariage' }, 'https://b.test/atelier/mariage'],
    ['a user without slug: the id', { id: 'u1', slug: null }, { id: 'd1', slug: 'mariage' }, 'https://b.test/u1/mariage'],
    ['a delivery without slug: the id', { id: 'u1', slug: 'atelier' }, { id: 'd1', slug: null }, 'https://b.test/atelier/d1'],
    ['no user: empty', null, { id: 'd1', slug: 'mariage' }, ''],
  ])('public address: %s', (_name, user, delivery, want) => {
    expect(publicAddress(user, delivery, (a, d) => `https://b.test/${a}/${d}`)).toBe(want)
  })

  test('the address shown drops its scheme', () => {
    expect(addressDisplay('https://vantel.test/a/b')).toBe('vantel.test/a/b')
  })
})

describe('access code rows', () => {
  test.each([[0, '0 gratuit'], [1, '1 gratuit'], [2, '2 gratuits'], [10, '10 gratuits']])('%d free downloads read "%s"', (n, want) => {
    expect(freeDownloadsText(n)).toBe(want)
  })

  const sections: Section[] = [{ id: 's1', name: 'Cérémonie', photo_ids: [] }, { id: 's2', name: 'Portraits', photo_ids: [] }]
  test.each([
    ['the whole delivery', [], 'Toutes les sections'],
    ['in the delivery\'s order', ['s2', 's1'], 'Cérémonie, Portraits'],
    ['a deleted section is skipped', ['gone', 's2'], 'Portraits'],
    ['only deleted sections: nothing, never the whole delivery', ['gone'], ''],
  ])('sections: %s', (_name, ids, want) => {
    expect(codeSectionsText({ section_ids: ids }, sections)).toBe(want)
  })
})

describe('the three amount fields and the free downloads field', () => {
  test.each([
    ['12.5', false, { priceCentsOverride: 1250 }], ['12,5', false, { priceCentsOverride: 1250 }], ['0', false, { priceCentsOverride: 0 }],
    ['1.005', false, { priceCentsOverride: 101 }], [' 19.99 ', false, { priceCentsOverride: 1999 }], ['', false, { priceCentsOverride: null }],
    ['-1', false, null], ['abc', false, null], ['', true, null],
  ])('price %j (unreadable: %s) sends %j', (text, bad, want) => {
    expect(pricePatch(text, bad)).toEqual(want)
  })

  test.each([
    ['20', false, 2000], ['0.5', false, 50], ['1.005', false, 101], ['', false, null], ['-3', false, null], ['x', false, null], ['', true, null],
  ])('suggested or minimum %j (unreadable: %s) sends %j', (text, bad, want) => {
    expect(optionalCents(text, bad)).toBe(want)
  })

  test.each([['', 0], ['  ', 0], ['3', 3], ['2.5', 2.5], ['-1', -1], ['abc', 0]])('free downloads %j are sent as %j', (text, want) => {
    expect(freeDownloadsValue(text)).toBe(want)
  })
})

describe('activity', () => {
  const e = (event_type: string, photo_id: string | null = null): ActivityEntry => ({ event_type, photo_id })

  test('three photos with scores 2, 5, 2: the 5 first, then the 2s in their first appearance', () => {
    const log = [e('image_view', 'b'), e('download', 'a'), ...Array.from({ length: 5 }, () => e('image_view', 'c')), e('download', 'b'),
      e('image_view', 'a')]
    expect(rankPhotos(log)).toEqual([{ id: 'c', score: 5 }, { id: 'b', score: 2 }, { id: 'a', score: 2 }])
  })

  test('purchases and page views never rank, even with a photo; entries without a photo neither', () => {
    const log = [e('purchase', 'p'), e('purchase', 'p'), e('page_view', 'q'), e('image_view'), e('download', 'r')]
    expect(rankPhotos(log)).toEqual([{ id: 'r', score: 1 }])
    expect(activityCounts(log)).toEqual({ page_view: 1, image_view: 1, download: 1, purchase: 2 })
  })

  test('twenty photos: the twelve best', () => {
    const log = Array.from({ length: 20 }, (_, i) => Array.from({ length: i + 1 }, () => e('image_view', `p${i}`))).flat()
    const ranked = rankPhotos(log)
    expect(ranked).toHaveLength(12)
    expect(ranked.map((r) => r.id)).toEqual(Array.from({ length: 12 }, (_, i) => `p${19 - i}`))
  })
})
