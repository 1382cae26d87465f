// Site documents the site editor's browser tests seed, and the expected
// layout of the device check (shared with the desktop-window test, which
// reads the same table from site-layout.json).
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))

/** The body of the layout page function (tests/e2e/site-layout.js). */
export const LAYOUT_BODY = readFileSync(`${here}site-layout.js`, 'utf8')
export const layoutOf = (page) => page.evaluate(`(() => { ${LAYOUT_BODY} })()`)

/** device → imageSide → the expected layout. */
export const EXPECTED_LAYOUT = JSON.parse(readFileSync(`${here}site-layout.json`, 'utf8'))

const design = (over = {}) => ({ palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true, ...over })
const identity = (over = {}) => ({ siteTitle: 'Studio', tagline: 'Photographe', email: '', phone: '', instagram: '', facebook: '', ...over })

/** One page of a hero with a one-line title, a split block and a masonry gallery of six photos. */
export function layoutDocument(photos, imageSide = 'left') {
  return {
    version: 1, identity: identity(), design: design(),
    pages: [{
      id: '00000000-0000-4000-8000-000000000001', title: 'Accueil', slug: '', inNav: true, blocks: [
        { id: '00000000-0000-4000-8000-0000000000a1', type: 'hero', photo: null, title: 'Studio', subtitle: 'Photographe', height: 'medium', align: 'center',
          overlay: 0.25, buttonLabel: '', buttonTarget: '' },
        { id: '00000000-0000-4000-8000-0000000000a2', type: 'split', photo: null, heading: 'À propos', body: 'Quelques lignes.', imageSide,
          buttonLabel: '', buttonTarget: '' },
        { id: '00000000-0000-4000-8000-0000000000a3', type: 'gallery', photos, layout: 'masonry', columns: 3, gap: 'small' },
      ],
    }],
    footer: { text: '© Studio', showSocials: true }, seo: { title: 'Studio', description: '' },
  }
}

// Markup and script in every text of the document; an injected handler would
// raise window.__pwned (the test page has no content-security policy).
export const PWN = 'window.__pwned=(window.__pwned||0)+1'
export const HOSTILE = {
  img: `<img src=x onerror="${PWN}">`,
  script: `<script>${PWN}</script>`,
  svg: `"><svg onload="${PWN}">`,
  js: `javascript:${PWN}`,
}

export function hostileDocument(base) {
  const pageId = '00000000-0000-4000-8000-000000000011'
  return {
    version: 1,
    identity: identity({ siteTitle: HOSTILE.svg, tagline: HOSTILE.img, email: HOSTILE.js, phone: HOSTILE.script, instagram: HOSTILE.img, facebook: HOSTILE.js }),
    design: design({ accent: `url(${base}/pwn-accent.png)`, palette: `noir;background:url(${base}/pwn-palette.png)`, headingFont: 'x", serif; background: red' }),
    pages: [{
      id: pageId, title: HOSTILE.svg, slug: '', inNav: true, blocks: [
        { id: '00000000-0000-4000-8000-0000000000b1', type: 'hero', photo: null, title: HOSTILE.img, subtitle: HOSTILE.script, height: 'medium', align: 'center',
          overlay: 'url(x)', buttonLabel: HOSTILE.svg, buttonTarget: HOSTILE.js },
        { id: '00000000-0000-4000-8000-0000000000b2', type: 'text', heading: HOSTILE.script, body: `${HOSTILE.img}\n${HOSTILE.svg}`, align: 'center', width: 'narrow' },
        { id: '00000000-0000-4000-8000-0000000000b3', type: 'split', photo: null, heading: HOSTILE.svg, body: HOSTILE.img, imageSide: 'left',
          buttonLabel: HOSTILE.img, buttonTarget: HOSTILE.js },
        { id: '00000000-0000-4000-8000-0000000000b4', type: 'deliveries', heading: HOSTILE.img, intro: HOSTILE.script },
        { id: '00000000-0000-4000-8000-0000000000b5', type: 'contact', heading: HOSTILE.svg, body: HOSTILE.script, showEmail: true, showPhone: true,
          showSocials: true, buttonLabel: HOSTILE.img },
      ],
    }],
    footer: { text: HOSTILE.svg, showSocials: true }, seo: { title: HOSTILE.script, description: HOSTILE.img },
  }
}
