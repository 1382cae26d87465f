import { describe, expect, test } from 'vitest'
import type { SitePage } from '../../shell/records'
import {
  chosenSuffix, cnameLine, deliveryCards, destinationChoices, destinationValue, publishButton, replyHref, siteAddress, targetOfChoice,
  withoutScheme, type DeliveryCardSource,
} from './siteEditor'

describe('publication button', () => {
  test.each([
    ['not published', false, false, false, 'Publier le site', true],
    ['not published, dirty flag left over', false, true, false, 'Publier le site', true],
    ['published with changes', true, true, false, 'Publier les modifications', true],
    ['published and up to date', true, false, false, 'Publié', false],
    ['just published', true, false, true, 'En ligne', false],
    ['just published, edited meanwhile', true, true, true, 'En ligne', false],
  ])('%s', (_, isPublished, isDirty, justPublished, label, dot) => {
    expect(publishButton({ isPublished, isDirty, justPublished })).toMatchObject({ label, dot })
  })
})

describe('button destination', () => {
  const pages = [{ id: 'p1', title: 'Accueil' }, { id: 'p2', title: 'Contact' }] as SitePage[]

  test('the list: choose, one entry per page, the outside address', () => {
    expect(destinationChoices(pages)).toEqual([
      { value: '', label: '— Choisir —' },
      { value: 'p1', label: 'Page « Accueil »' },
      { value: 'p2', label: 'Page « Contact »' },
      { value: '__url__', label: 'Adresse externe…' },
    ])
  })

  test.each([
    ['', ''],
    ['p2', 'p2'],
    ['https://exemple.fr/galerie', '__url__'],
    ['http://exemple.fr', '__url__'],
    ['javascript:alert(1)', 'javascript:alert(1)'],
    ['gone-page', 'gone-page'],
    [undefined, ''],
  ])('target %s shows %s', (target, value) => {
    expect(destinationValue(target)).toBe(value)
  })

  test('choosing stores "https://" for the outside address, the value otherwise', () => {
    expect(targetOfChoice('__url__')).toBe('https://')
    expect(targetOfChoice('')).toBe('')
    expect(targetOfChoice('p1')).toBe('p1')
  })
})

describe('deliveries block', () => {
  const delivery = (i: number, over: Partial<DeliveryCardSource> = {}): DeliveryCardSource => ({
    id: `d${i}`, name: `Galerie ${i}`, session_id: `s${i}`, is_published: true, access_mode: 'public', photo_count: 3, video_count: 1, ...over,
  })
  const covers = (sid: string) => (sid === 'empty' ? [] : [`https://cdn.test/${sid}/1.jpg`, `https://cdn.test/${sid}/2.jpg`])

  test('15 published deliveries show the first 12 in the list\'s order; unpublished ones never', () => {
    const list = [delivery(0, { is_published: false }), ...Array.from({ length: 15 }, (_, i) => delivery(i + 1))]
    const cards = deliveryCards(list, covers)
    expect(cards.map((c) => c.id)).toEqual(Array.from({ length: 12 }, (_, i) => `d${i + 1}`))
  })

  test.each([
    ['public with covers: its first cover', { access_mode: 'public' }, 'https://cdn.test/s1/1.jpg'],
    ['public whose session has no cover: the lock', { access_mode: 'public', session_id: 'empty' }, null],
    ['protected by a code: the lock', { access_mode: 'code' }, null],
    ['no mode read yet: the lock', { access_mode: undefined }, null],
    ['no session: the lock', { session_id: null }, null],
  ])('%s', (_, over, cover) => {
    expect(deliveryCards([delivery(1, over as Partial<DeliveryCardSource>)], covers)[0].cover).toBe(cover)
  })

  test('missing counts read as 0', () => {
    const [card] = deliveryCards([{ id: 'x', name: 'X', session_id: 's', is_published: true }], covers)
    expect(card).toMatchObject({ photoCount: 0, videoCount: 0, cover: null })
  })
})

describe('addresses and texts', () => {
  test('the site address ends with the slash for an account without a slug', () => {
    expect(siteAddress('https://vantel.test', 'lea')).toBe('https://vantel.test/lea')
    expect(siteAddress('https://vantel.test', '')).toBe('https://vantel.test/')
    expect(withoutScheme('https://vantel.test/lea')).toBe('vantel.test/lea')
  })

  test('the CNAME line: two no-break spaces between its parts, the base URL\'s host name', () => {
    expect(cnameLine('https://127.0.0.1:8443')).toBe('CNAME\u00a0\u00a0www\u00a0\u00a0→\u00a0\u00a0127.0.0.1')
    expect(cnameLine('https://vantel.app')).toBe('CNAME\u00a0\u00a0www\u00a0\u00a0→\u00a0\u00a0vantel.app')
  })

  test('the reply link encodes the address, so it cannot add recipients or headers', () => {
    expect(replyHref('lea@example.test')).toBe('mailto:lea%40example.test?subject=Re%20%3A%20votre%20message')
    expect(replyHref('a@b.test?cc=x@y.test&bcc=z@y.test')).toBe(
      'mailto:a%40b.test%3Fcc%3Dx%40y.test%26bcc%3Dz%40y.test?subject=Re%20%3A%20votre%20message')
    expect(replyHref('a@b.test,c@d.test')).not.toContain(',')
  })

  test('the picker\'s count', () => {
    expect(chosenSuffix(1)).toBe(' photo sélectionnée')
    expect(chosenSuffix(2)).toBe(' photos sélectionnées')
  })
})
