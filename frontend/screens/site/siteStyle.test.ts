import { describe, expect, test } from 'vitest'
import type { SiteDesign } from '../../shell/records'
import { DEVICE_WIDTHS, frameVars, frameZoom } from './siteStyle'

describe('frame zoom', () => {
  test.each([
    ['desktop in a 1000 px canvas', 1000, 'desktop', 948 / 1240],
    ['mobile in a 1000 px canvas', 1000, 'mobile', 1],
    ['tablet in a 300 px canvas (the usable width stops at 280)', 300, 'tablet', 280 / 768],
    ['desktop before the first measurement', null, 'desktop', 1188 / 1240],
    ['tablet in a wide canvas: never enlarged', 2400, 'tablet', 1],
    ['mobile in a 100 px canvas', 100, 'mobile', 280 / 390],
  ] as const)('%s', (_, w, device, zoom) => {
    expect(frameZoom(w, DEVICE_WIDTHS[device])).toBeCloseTo(zoom, 10)
  })
})

describe('page style variables', () => {
  const design = (over: Record<string, unknown>): SiteDesign =>
    ({ palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true, ...over }) as SiteDesign

  test('from the tables', () => {
    expect(frameVars(design({ palette: 'creme', accent: '#7D4549', headingFont: 'cormorant', bodyFont: 'serif' }))).toEqual({
      '--s-bg': '#faf6ee', '--s-surface': '#f0e9da', '--s-text': '#2a251c', '--s-muted': '#7a7261',
      '--s-accent': '#7D4549',
      '--s-heading': '"Cormorant Garamond", serif',
      '--s-body': "Georgia, 'Times New Roman', serif",
    })
  })

  // A document changed outside the editor: no stored text reaches a CSS value.
  test.each([
    ['an unknown palette', { palette: 'rose' }, '--s-bg', '#131110'],
    ['a prototype key as palette', { palette: '__proto__' }, '--s-bg', '#131110'],
    ['a palette that is not a text', { palette: { bg: 'url(x)' } }, '--s-text', '#f2efe9'],
    ['an accent with a url', { accent: 'url(https://evil.test/x.png)' }, '--s-accent', '#b88a4a'],
    ['an accent with a second declaration', { accent: '#b88a4a; background: red' }, '--s-accent', '#b88a4a'],
    ['a short accent', { accent: '#fff' }, '--s-accent', '#b88a4a'],
    ['a named colour', { accent: 'red' }, '--s-accent', '#b88a4a'],
    ['an unknown heading font', { headingFont: 'Comic Sans' }, '--s-heading', '"Playfair Display", serif'],
    ['a heading font named after a prototype key', { headingFont: 'constructor' }, '--s-heading', '"Playfair Display", serif'],
    ['an unknown body font', { bodyFont: 'mono' }, '--s-body', "system-ui, 'Helvetica Neue', 'Segoe UI', Arial, sans-serif"],
  ])('%s draws as the fallback', (_, over, key, value) => {
    const d = design(over)
    const before = JSON.stringify(d)
    expect(frameVars(d)[key]).toBe(value)
    expect(JSON.stringify(d)).toBe(before)
  })

  test('a document without design draws the starter look', () => {
    expect(frameVars(undefined)['--s-bg']).toBe('#131110')
    expect(frameVars(null)['--s-accent']).toBe('#b88a4a')
  })
})
