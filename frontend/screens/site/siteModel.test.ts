import { describe, expect, test } from 'vitest'
import type { SiteDocument } from '../../shell/records'
import { BLOCK_TYPES, buildStarterSite, collectPhotoRefs, createBlock, createPage, defaultSite, slugify, uniqueSlug } from './siteModel'
import { counterSource } from './testSource'

const docWith = (...slugs: string[]): SiteDocument => {
  const doc = defaultSite('Studio', counterSource())
  doc.pages = slugs.map((slug, i) => ({ id: `p${i}`, title: slug || 'Accueil', slug, inNav: true, blocks: [] }))
  return doc
}

describe('slugify', () => {
  test.each([
    ['Accueil', 'accueil'],
    ['À propos', 'a-propos'],
    ['Café & Thé', 'cafe-the'],
    ['  Été 2024 !!  ', 'ete-2024'],
    ['Œuvres', 'uvres'],
    ['Straße', 'stra-e'],
    ['***', ''],
    ['a'.repeat(59) + ' b', 'a'.repeat(59) + '-'],
  ])('%j → %j', (title, slug) => {
    expect(slugify(title)).toBe(slug)
  })
})

describe('uniqueSlug', () => {
  test('a clash takes the first free number; the page itself is not counted', () => {
    const doc = docWith('', 'contact', 'contact-2')
    expect(uniqueSlug(doc, 'Contact')).toBe('contact-3')
    expect(uniqueSlug(doc, 'Contact', 'p1')).toBe('contact')
    expect(uniqueSlug(doc, '***')).toBe('page')
  })

  test('page … page-99 taken: page- and the time', () => {
    const doc = docWith('', 'page', ...Array.from({ length: 98 }, (_, i) => `page-${i + 2}`))
    expect(uniqueSlug(doc, '***', null, counterSource(1234567890123))).toBe('page-1234567890123')
  })
})

describe('blocks and pages', () => {
  test('a new block has a fresh id and its type\'s fields', () => {
    const src = counterSource()
    expect(createBlock('hero', src)).toEqual({
      id: 'id-1', type: 'hero', photo: null, title: 'Votre nom', subtitle: 'Photographe', height: 'large', align: 'center',
      overlay: 0.25, buttonLabel: '', buttonTarget: '',
    })
    expect(createBlock('gallery', src)).toEqual({ id: 'id-2', type: 'gallery', photos: [], layout: 'masonry', columns: 3, gap: 'small' })
    expect(createBlock('contact', src)).toMatchObject({ showEmail: true, showPhone: true, showSocials: true, buttonLabel: "M'écrire" })
    expect(createBlock('spacer', src)).toEqual({ id: 'id-4', type: 'spacer', size: 'medium', line: false })
    expect(Object.keys(BLOCK_TYPES)).toEqual(['hero', 'gallery', 'text', 'split', 'deliveries', 'contact', 'spacer'])
    expect(createPage('Été 2024', [], src)).toEqual({ id: 'id-5', title: 'Été 2024', slug: 'ete-2024', inNav: true, blocks: [] })
  })

  test('the default ids are random UUIDs', () => {
    expect(createBlock('text').id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  })
})

describe('starter document', () => {
  const covers = (sid: string, n: number) => Array.from({ length: n }, (_, i) => ({ id: `${sid}-c${i + 1}`, thumbUrl: 'x' }))
  const photosOf = (doc: SiteDocument) => ({
    hero: doc.pages[0].blocks[0].type === 'hero' ? doc.pages[0].blocks[0].photo?.photoId : undefined,
    gallery: doc.pages[0].blocks[1]?.type === 'gallery' ? doc.pages[0].blocks[1].photos.map((p) => p.photoId) : null,
    about: doc.pages[1].blocks[0].type === 'split' ? doc.pages[1].blocks[0].photo?.photoId : undefined,
  })

  test('without photos: four pages, the account\'s name and e-mail', () => {
    const doc = buildStarterSite({ name: 'Léa Roux', email: 'lea@example.test', sessionIds: [], covers: null }, counterSource())
    expect(doc.pages.map((p) => [p.title, p.slug, p.inNav, p.blocks.map((b) => b.type)])).toEqual([
      ['Accueil', '', true, ['hero']],
      ['À propos', 'a-propos', true, ['split']],
      ['Galeries clients', 'galeries-clients', true, ['deliveries']],
      ['Contact', 'contact', true, ['contact']],
    ])
    expect(doc.pages[0].blocks[0]).toMatchObject({ title: 'Léa Roux', photo: null })
    expect(doc.identity).toEqual({ siteTitle: 'Léa Roux', tagline: 'Photographe', email: 'lea@example.test', phone: '', instagram: '', facebook: '' })
    expect(doc.design).toEqual({ palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true })
    expect([doc.version, doc.footer, doc.seo]).toEqual([1, { text: '© Léa Roux', showSocials: true }, { title: 'Léa Roux', description: '' }])
    expect(new Set(doc.pages.flatMap((p) => [p.id, ...p.blocks.map((b) => b.id)])).size).toBe(8)
  })

  test('an account without a name is "Mon studio"; defaultSite has no e-mail', () => {
    const doc = buildStarterSite({ name: '', email: null, sessionIds: [], covers: {} })
    expect([doc.identity.siteTitle, doc.identity.email, doc.footer.text]).toEqual(['Mon studio', '', '© Mon studio'])
    expect(defaultSite('Atelier').identity.email).toBe('')
  })

  test.each([
    ['two sessions of six, in the session list\'s order', ['s2', 's1'], { s1: covers('s1', 6), s2: covers('s2', 6) },
      { hero: 's2-c1', gallery: ['s2-c2', 's2-c3', 's2-c4', 's2-c5', 's2-c6', 's1-c1', 's1-c2', 's1-c3', 's1-c4'], about: 's1-c6' }],
    ['one cover in all', ['s1', 's2'], { s2: covers('s2', 1) }, { hero: 's2-c1', gallery: null, about: 's2-c1' }],
    ['covers refused', ['s1'], null, { hero: undefined, gallery: null, about: undefined }],
    ['empty session list: the answer\'s key order', [], { b: covers('b', 1), a: covers('a', 2) }, { hero: 'b-c1', gallery: ['a-c1', 'a-c2'], about: 'a-c2' }],
  ])('%s', (_name, sessionIds, answer, want) => {
    const doc = buildStarterSite({ name: 'Studio', email: 'a@b.test', sessionIds, covers: answer }, counterSource())
    expect(photosOf(doc)).toEqual(want)
    if (want.gallery) expect(doc.pages[0].blocks[1]).toMatchObject({ layout: 'masonry', columns: 3, gap: 'small' })
    if (want.hero) expect(doc.pages[0].blocks[0]).toMatchObject({ photo: { sessionId: want.hero.split('-')[0] } })
  })
})

describe('collectPhotoRefs', () => {
  test('pages then blocks in order, the first reference of each photo', () => {
    const doc = buildStarterSite(
      { name: 'S', email: '', sessionIds: ['a'], covers: { a: [{ id: 'p1' }, { id: 'p2' }, { id: 'p3' }] } }, counterSource())
    const gallery = doc.pages[0].blocks[1]
    if (gallery.type === 'gallery') gallery.photos.push({ photoId: 'p1', sessionId: 'other' })
    expect(collectPhotoRefs(doc)).toEqual([
      { photoId: 'p1', sessionId: 'a' }, { photoId: 'p2', sessionId: 'a' }, { photoId: 'p3', sessionId: 'a' },
    ])
  })
})
