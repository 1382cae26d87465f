// The site document: the design choices, the block types with the fields a
// new block gets, page slugs and the starter document of a new account.
// Plain functions; ids and the clock come from `source`, replaceable in tests.
import type {
  BodyFontKey, HeadingFontKey, PhotoRef, SiteBlock, SiteBlockType, SiteDocument, SitePage, SitePaletteKey,
} from '../../shell/records'

export interface ModelSource {
  uuid(): string
  now(): number
}

export const defaultSource: ModelSource = {
  uuid: () => crypto.randomUUID(),
  now: () => Date.now(),
}

export interface SitePalette {
  label: string
  bg: string
  surface: string
  text: string
  muted: string
}

export const SITE_PALETTES: Readonly<Record<SitePaletteKey, SitePalette>> = Object.freeze({
  noir: { label: 'Noir profond', bg: '#131110', surface: '#1c1917', text: '#f2efe9', muted: '#a59f93' },
  ardoise: { label: 'Ardoise', bg: '#16181b', surface: '#1e2125', text: '#eef0f2', muted: '#9aa1a8' },
  blanc: { label: 'Blanc galerie', bg: '#ffffff', surface: '#f6f5f2', text: '#1c1a17', muted: '#75705f' },
  creme: { label: 'Crème', bg: '#faf6ee', surface: '#f0e9da', text: '#2a251c', muted: '#7a7261' },
})

export const SITE_ACCENTS: readonly { label: string; value: string }[] = Object.freeze([
  { label: 'Ambre', value: '#b88a4a' },
  { label: 'Terracotta', value: '#b06a4d' },
  { label: 'Sauge', value: '#7d8a6f' },
  { label: 'Encre', value: '#3d4754' },
  { label: 'Bordeaux', value: '#7d4549' },
  { label: 'Graphite', value: '#6e6a64' },
])

export const HEADING_FONTS: Readonly<Record<HeadingFontKey, { label: string; family: string; file: string }>> = Object.freeze({
  playfair: { label: 'Playfair Display', family: 'Playfair Display', file: 'PlayfairDisplay-Bold.ttf' },
  cormorant: { label: 'Cormorant', family: 'Cormorant Garamond', file: 'CormorantGaramond-Bold.ttf' },
  lora: { label: 'Lora', family: 'Lora', file: 'Lora-Bold.ttf' },
  inter: { label: 'Inter', family: 'Inter', file: 'Inter-Bold.ttf' },
  montserrat: { label: 'Montserrat', family: 'Montserrat', file: 'Montserrat-Bold.ttf' },
  poppins: { label: 'Poppins', family: 'Poppins', file: 'Poppins-Bold.ttf' },
})

export const BODY_FONTS: Readonly<Record<BodyFontKey, { label: string; stack: string }>> = Object.freeze({
  sans: { label: 'Sans (moderne)', stack: "system-ui, 'Helvetica Neue', 'Segoe UI', Arial, sans-serif" },
  serif: { label: 'Serif (éditorial)', stack: "Georgia, 'Times New Roman', serif" },
})

export const BLOCK_TYPES: Readonly<Record<SiteBlockType, { label: string; hint: string }>> = Object.freeze({
  hero: { label: 'Couverture', hint: 'Grande photo avec votre nom' },
  gallery: { label: 'Grille de photos', hint: 'Une sélection de votre travail' },
  text: { label: 'Texte', hint: 'Titre et paragraphe' },
  split: { label: 'Photo + texte', hint: 'Présentation côte à côte' },
  deliveries: { label: 'Galeries clients', hint: 'Vos livraisons publiques' },
  contact: { label: 'Contact', hint: 'Coordonnées et bouton e-mail' },
  spacer: { label: 'Espace', hint: 'Respiration entre deux blocs' },
})

type BlockFields = { [K in SiteBlockType]: Omit<Extract<SiteBlock, { type: K }>, 'id'> }[SiteBlockType]

/** The fields of a new block of each type (without its id). */
function blockFields(type: SiteBlockType): BlockFields {
  switch (type) {
    case 'hero':
      return { type, photo: null, title: 'Votre nom', subtitle: 'Photographe', height: 'large', align: 'center', overlay: 0.25, buttonLabel: '', buttonTarget: '' }
    case 'gallery':
      return { type, photos: [], layout: 'masonry', columns: 3, gap: 'small' }
    case 'text':
      return { type, heading: 'Un titre', body: 'Quelques mots sur votre travail, votre approche, vos disponibilités…', align: 'center', width: 'narrow' }
    case 'split':
      return {
        type, photo: null, heading: 'À propos',
        body: 'Présentez-vous en quelques lignes : votre parcours, ce qui vous anime, votre façon de travailler.',
        imageSide: 'left', buttonLabel: '', buttonTarget: '',
      }
    case 'deliveries':
      return { type, heading: 'Galeries clients', intro: 'Retrouvez votre galerie même si vous avez égaré le lien.' }
    case 'contact':
      return {
        type, heading: 'Travaillons ensemble', body: 'Une séance, un mariage, un projet — écrivez-moi et parlons-en.',
        showEmail: true, showPhone: true, showSocials: true, buttonLabel: "M'écrire",
      }
    case 'spacer':
      return { type, size: 'medium', line: false }
  }
}

export function createBlock<T extends SiteBlockType>(type: T, src: ModelSource = defaultSource): Extract<SiteBlock, { type: T }> {
  return { id: src.uuid(), ...blockFields(type) } as Extract<SiteBlock, { type: T }>
}

export function createPage(title: string, blocks: SiteBlock[] = [], src: ModelSource = defaultSource): SitePage {
  return { id: src.uuid(), title, slug: slugify(title), inNav: true, blocks }
}

/** The address part of a title: accents dropped, lower case, other runs as one hyphen, at most 60 characters. */
export function slugify(text: string): string {
  return text
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
}

/** `base`, else `base-2` … `base-99`, else `base-<now>`: the first no other page uses. */
export function freeSlug(doc: SiteDocument, base: string, pageId?: string | null, src: ModelSource = defaultSource): string {
  const taken = new Set(doc.pages.filter((p) => p.id !== pageId).map((p) => p.slug))
  if (!taken.has(base)) return base
  for (let n = 2; n <= 99; n++) {
    const candidate = `${base}-${n}`
    if (!taken.has(candidate)) return candidate
  }
  return `${base}-${src.now()}`
}

/** A slug from `title` that no page but `pageId` bears (`page` for a title without letters or digits). */
export function uniqueSlug(doc: SiteDocument, title: string, pageId?: string | null, src: ModelSource = defaultSource): string {
  return freeSlug(doc, slugify(title) || 'page', pageId, src)
}

/** Every photo the document shows, pages then blocks in order, the first reference of each photo. */
export function collectPhotoRefs(doc: SiteDocument): PhotoRef[] {
  const out: PhotoRef[] = []
  const seen = new Set<string>()
  const take = (ref: PhotoRef | null | undefined) => {
    if (!ref || typeof ref.photoId !== 'string' || seen.has(ref.photoId)) return
    seen.add(ref.photoId)
    out.push(ref)
  }
  for (const page of Array.isArray(doc?.pages) ? doc.pages : []) {
    for (const block of Array.isArray(page?.blocks) ? page.blocks : []) {
      if (block.type === 'hero' || block.type === 'split') take(block.photo)
      else if (block.type === 'gallery' && Array.isArray(block.photos)) block.photos.forEach(take)
    }
  }
  return out
}

const siteNameOf = (name: string | null | undefined) => (name ?? '').trim() || 'Mon studio'

/** The starter document without photos and with an empty e-mail. */
export function defaultSite(name: string, src: ModelSource = defaultSource): SiteDocument {
  const siteName = siteNameOf(name)
  const hero = createBlock('hero', src)
  hero.title = siteName
  const home = createPage('Accueil', [hero], src)
  home.slug = ''
  const page = (title: string, slug: string, block: SiteBlock): SitePage => ({ ...createPage(title, [block], src), slug })
  return {
    version: 1,
    identity: { siteTitle: siteName, tagline: 'Photographe', email: '', phone: '', instagram: '', facebook: '' },
    design: { palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true },
    pages: [
      home,
      page('À propos', 'a-propos', createBlock('split', src)),
      page('Galeries clients', 'galeries-clients', createBlock('deliveries', src)),
      page('Contact', 'contact', createBlock('contact', src)),
    ],
    footer: { text: `© ${siteName}`, showSocials: true },
    seo: { title: siteName, description: '' },
  }
}

export interface StarterInput {
  name: string | null | undefined
  email: string | null | undefined
  /** The session ids in the order of the session list held by the interface. */
  sessionIds: readonly string[]
  /** The covers answer (session id to its covers), or null when it could not be read. */
  covers: Readonly<Record<string, readonly { id: string }[]>> | null
}

/** The document of an account that has no site yet: the starter with the account's e-mail and covers. */
export function buildStarterSite(input: StarterInput, src: ModelSource = defaultSource): SiteDocument {
  const doc = defaultSite(siteNameOf(input.name), src)
  doc.identity.email = input.email ?? ''
  const covers = input.covers ?? {}
  const order = input.sessionIds.length > 0 ? input.sessionIds : Object.keys(covers)
  const refs: PhotoRef[] = []
  for (const sessionId of order) {
    const list = covers[sessionId]
    if (!Array.isArray(list)) continue
    for (const c of list) if (c && typeof c.id === 'string') refs.push({ photoId: c.id, sessionId })
  }
  if (refs.length === 0) return doc
  const [home, about] = doc.pages
  const hero = home.blocks[0]
  if (hero.type === 'hero') hero.photo = { ...refs[0] }
  const more = refs.slice(1, 10)
  if (more.length > 0) {
    const gallery = createBlock('gallery', src)
    gallery.photos = more.map((r) => ({ ...r }))
    home.blocks.push(gallery)
  }
  const split = about.blocks[0]
  if (split.type === 'split') split.photo = { ...refs[refs.length - 1] }
  return doc
}
