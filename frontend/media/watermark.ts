// The watermark settings as the panel edits them: defaults, the nine fonts
// with their page faces, the nine positions and the preview's layout rules.
import type { WatermarkConfig } from '../shell/records'

/** Completes the settings form only; never sent on its own. */
export const DEFAULT_WATERMARK: Readonly<Required<WatermarkConfig>> = Object.freeze({
  enabled: false,
  text: '© Mon Studio',
  font: 'inter',
  color: '#ffffff',
  opacity: 0.5,
  sizePercent: 4,
  position: 'bottom-right',
  rotationDeg: 0,
  tile: false,
})

export type WatermarkForm = Required<WatermarkConfig>

export interface WatermarkFont {
  group: 'Sans' | 'Serif' | 'Script'
  key: string
  label: string
  /** CSS font-family of the sample: the page face, then its fallbacks. */
  family: string
  face: string
  file: string
}

export const WATERMARK_FONTS: readonly WatermarkFont[] = [
  { group: 'Sans', key: 'inter', label: 'Inter', face: 'WM Inter', family: '"WM Inter", system-ui, sans-serif', file: 'Inter-Bold.ttf' },
  { group: 'Sans', key: 'montserrat', label: 'Montserrat', face: 'WM Montserrat', family: '"WM Montserrat", system-ui, sans-serif', file: 'Montserrat-Bold.ttf' },
  { group: 'Sans', key: 'poppins', label: 'Poppins', face: 'WM Poppins', family: '"WM Poppins", system-ui, sans-serif', file: 'Poppins-Bold.ttf' },
  { group: 'Serif', key: 'playfair', label: 'Playfair Display', face: 'WM Playfair', family: '"WM Playfair", Georgia, serif', file: 'PlayfairDisplay-Bold.ttf' },
  { group: 'Serif', key: 'cormorant', label: 'Cormorant', face: 'WM Cormorant', family: '"WM Cormorant", Georgia, serif', file: 'CormorantGaramond-Bold.ttf' },
  { group: 'Serif', key: 'lora', label: 'Lora', face: 'WM Lora', family: '"WM Lora", Georgia, serif', file: 'Lora-Bold.ttf' },
  { group: 'Script', key: 'dancing', label: 'Dancing Script', face: 'WM Dancing', family: '"WM Dancing", cursive', file: 'DancingScript-Bold.ttf' },
  { group: 'Script', key: 'greatvibes', label: 'Great Vibes', face: 'WM Great Vibes', family: '"WM Great Vibes", cursive', file: 'GreatVibes-Regular.ttf' },
  { group: 'Script', key: 'sacramento', label: 'Sacramento', face: 'WM Sacramento', family: '"WM Sacramento", cursive', file: 'Sacramento-Regular.ttf' },
]

export const FONT_GROUPS = ['Sans', 'Serif', 'Script'] as const

/** The 3 × 3 grid, row by row. */
export const WATERMARK_POSITIONS = [
  'top-left', 'top-center', 'top-right',
  'center-left', 'center', 'center-right',
  'bottom-left', 'bottom-center', 'bottom-right',
] as const

const FIELDS = Object.keys(DEFAULT_WATERMARK) as (keyof WatermarkForm)[]

/** The defaults overlaid with the saved settings (every saved field wins). */
export function formFrom(saved: Partial<WatermarkConfig> | null | undefined): WatermarkForm {
  const form: WatermarkForm = { ...DEFAULT_WATERMARK }
  if (saved && typeof saved === 'object') {
    for (const k of FIELDS) {
      if (k in saved && (saved as Record<string, unknown>)[k] !== undefined) {
        ;(form as Record<string, unknown>)[k] = (saved as Record<string, unknown>)[k]
      }
    }
  }
  return form
}

/** True when the form differs from the saved settings, field by field. */
export function formChanged(saved: Partial<WatermarkConfig> | null | undefined, form: WatermarkForm): boolean {
  const base = saved ? formFrom(saved) : { ...DEFAULT_WATERMARK, enabled: false }
  const edited = formFrom(form)
  return FIELDS.some((k) => base[k] !== edited[k])
}

/** Every field of the form, in the order of the defaults (what is saved). */
export function formRecord(form: WatermarkForm): WatermarkForm {
  const out = {} as Record<string, unknown>
  for (const k of FIELDS) out[k] = form[k]
  return out as WatermarkForm
}

export function fontOf(key: string): WatermarkFont {
  return WATERMARK_FONTS.find((f) => f.key === key) ?? WATERMARK_FONTS[0]
}

/** The preview's text size in CSS pixels: the long side is taken as 360. */
export function previewFontPx(sizePercent: number): number {
  const px = (Number(sizePercent) / 100) * 360
  return Number.isFinite(px) ? Math.max(8, px) : 8
}

/** Flex placement of the preview text for a position key. */
export function previewPlacement(position: string): { justifyContent: string; alignItems: string } {
  const justifyContent = position.endsWith('left') ? 'flex-start' : position.endsWith('right') ? 'flex-end' : 'center'
  const alignItems = position.startsWith('top') ? 'flex-start' : position.startsWith('bottom') ? 'flex-end' : 'center'
  return { justifyContent, alignItems }
}

export const percentLabel = (opacity: number) => `${Math.round(Number(opacity) * 100)}%`

let fontsLoading: Promise<void> | null = null

/**
 * Declares the nine page faces from the interface's own font files, once.
 * `base` is read relative to the page, as the built interface's own files
 * are: the fonts load wherever the interface is served (the desktop
 * window's origin, or a folder such as /app/ of a web server).
 */
export function loadWatermarkFonts(base = 'fonts/'): Promise<void> {
  if (fontsLoading) return fontsLoading
  const doc = typeof document === 'undefined' ? null : document
  if (!doc || typeof FontFace === 'undefined' || !doc.fonts || typeof doc.fonts.add !== 'function') {
    return (fontsLoading = Promise.resolve())
  }
  fontsLoading = Promise.all(
    WATERMARK_FONTS.map(async (f) => {
      try {
        const url = new URL(base + f.file, doc.baseURI).href
        const face = new FontFace(f.face, `url("${url}") format("truetype")`, { weight: '100 900', display: 'swap' })
        doc.fonts.add(face)
        await face.load()
      } catch (e) {
        // The sample then shows in its fallback family.
        console.warn('watermark font not loaded:', f.file, e)
      }
    }),
  ).then(() => undefined)
  return fontsLoading
}
