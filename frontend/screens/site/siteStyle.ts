// How the preview draws the document's design: the device widths and the
// zoom that fits the page frame in the canvas, and the page style variables.
//
// Style values are looked up by key in the design tables, never taken from
// the document: a palette or font key outside the tables draws as `noir`,
// `playfair` and `sans`, and an accent that is not `#` and six hex digits
// draws as the first preset, so no stored text can reach a CSS value (a
// `url(…)`, a second declaration). The stored document is left as it is.
import type { SiteDesign } from '../../shell/records'
import { BODY_FONTS, HEADING_FONTS, SITE_ACCENTS, SITE_PALETTES, type SitePalette } from './siteModel'
import type { PreviewDevice } from './useSite'

export const DEVICE_WIDTHS: Readonly<Record<PreviewDevice, number>> = Object.freeze({ desktop: 1240, tablet: 768, mobile: 390 })

/** The canvas width assumed until the resize observer has measured it. */
export const UNMEASURED_WIDTH = 1240
/** The frame stops shrinking below this usable width. */
const MIN_USABLE = 280
/** Taken off the canvas's content width: the frame's margins. */
const CANVAS_MARGINS = 52

export const deviceWidth = (device: string): number =>
  Object.hasOwn(DEVICE_WIDTHS, device) ? DEVICE_WIDTHS[device as PreviewDevice] : DEVICE_WIDTHS.desktop

/** The frame's zoom for a canvas content width `w` (null: not measured yet) and a device width `d`. */
export function frameZoom(w: number | null, d: number): number {
  const width = w === null || !Number.isFinite(w) ? UNMEASURED_WIDTH : w
  return Math.min(1, Math.max(MIN_USABLE, width - CANVAS_MARGINS) / d)
}

export const FALLBACK_ACCENT = SITE_ACCENTS[0].value
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/

const has = <T extends object>(table: T, key: unknown): key is keyof T => typeof key === 'string' && Object.hasOwn(table, key)

export const paletteOf = (key: unknown): SitePalette => (has(SITE_PALETTES, key) ? SITE_PALETTES[key] : SITE_PALETTES.noir)
export const headingFamilyOf = (key: unknown): string => (has(HEADING_FONTS, key) ? HEADING_FONTS[key] : HEADING_FONTS.playfair).family
export const bodyStackOf = (key: unknown): string => (has(BODY_FONTS, key) ? BODY_FONTS[key] : BODY_FONTS.sans).stack
export const accentOf = (value: unknown): string => (typeof value === 'string' && HEX_COLOUR.test(value) ? value : FALLBACK_ACCENT)

/** The heading family as a CSS font list: the face, then the generic serif. */
export const headingStack = (family: string): string => `"${family}", serif`

/** The page style variables set on the page frame. */
export function frameVars(design: Partial<SiteDesign> | null | undefined): Record<string, string> {
  const palette = paletteOf(design?.palette)
  return {
    '--s-bg': palette.bg,
    '--s-surface': palette.surface,
    '--s-text': palette.text,
    '--s-muted': palette.muted,
    '--s-accent': accentOf(design?.accent),
    '--s-heading': headingStack(headingFamilyOf(design?.headingFont)),
    '--s-body': bodyStackOf(design?.bodyFont),
  }
}
