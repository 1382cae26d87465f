// The page side of the comparison of chromium and the desktop window
// (engines.e2e.py): installs window.__engines once, with what both engines
// are asked. Read as the body of an async function; answers true.
if (window.__engines) return true

const ACCENTED = /[ÉÈÊËÀÂÇÎÏÔÛÙÜ]/g
const round = (n) => Math.round(n * 10) / 10
const rectOf = (r) => ({ x: round(r.left), y: round(r.top), w: round(r.width), h: round(r.height) })
const canvas = document.createElement('canvas').getContext('2d')

/** The font of an element as the canvas takes it. */
function fontOf(el) {
  const s = getComputedStyle(el)
  return `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`
}

/** The box that clips what `el` draws: its own for a field, else the ancestors' clipping boxes met. */
function clipOf(el, own) {
  let box = own ? el.getBoundingClientRect() : { left: -1e6, top: -1e6, right: 1e6, bottom: 1e6 }
  box = { left: box.left, top: box.top, right: box.right, bottom: box.bottom }
  for (let a = own ? el.parentElement : el; a && a !== document.documentElement; a = a.parentElement) {
    const s = getComputedStyle(a)
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue
    const r = a.getBoundingClientRect()
    const bl = parseFloat(s.borderLeftWidth), bt = parseFloat(s.borderTopWidth)
    const br = parseFloat(s.borderRightWidth), bb = parseFloat(s.borderBottomWidth)
    box.left = Math.max(box.left, r.left + bl)
    box.top = Math.max(box.top, r.top + bt)
    box.right = Math.min(box.right, r.right - br)
    box.bottom = Math.min(box.bottom, r.bottom - bb)
  }
  return { x: round(box.left), y: round(box.top), w: round(box.right - box.left), h: round(box.bottom - box.top) }
}

/** The glyph's ink as the face draws it, around the baseline. */
function inkOf(el, ch) {
  canvas.font = fontOf(el)
  const m = canvas.measureText(ch)
  return { ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent, fontAscent: m.fontBoundingBoxAscent,
    fontDescent: m.fontBoundingBoxDescent }
}

/** Where each accented capital of the text nodes under `el` stands: its column and its expected ink rows. */
function textTargets(el, name) {
  const out = []
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const holder = node.parentElement
    if (!holder || holder.getClientRects().length === 0) continue
    for (const m of node.data.matchAll(ACCENTED)) {
      const range = document.createRange()
      range.setStart(node, m.index)
      range.setEnd(node, m.index + 1)
      const r = range.getClientRects()[0]
      if (!r || r.width === 0) continue
      const ink = inkOf(holder, m[0])
      const baseline = r.top + ink.fontAscent
      // The box the text is laid out in: an inline element's own box is only its font's height.
      let block = holder
      while (block.parentElement && ['inline', 'contents'].includes(getComputedStyle(block).display)) block = block.parentElement
      out.push({ name, ch: m[0], text: node.data.trim().slice(0, 40), column: [round(r.left), round(r.right)],
        ink: [round(baseline - ink.ascent), round(baseline + ink.descent)], box: rectOf(block.getBoundingClientRect()),
        clip: clipOf(holder, false) })
    }
  }
  return out
}

/** The same for a field's text (a text field's value, a list's chosen entry), which no range reaches: laid out from the field's own box and font. */
function fieldTargets(el, name) {
  const out = []
  const value = el.tagName === 'SELECT' ? (el.selectedOptions[0]?.text ?? '') : el.value
  const s = getComputedStyle(el)
  const r = el.getBoundingClientRect()
  const left = r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft) - el.scrollLeft
  const top = r.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop)
  const height = r.bottom - parseFloat(s.borderBottomWidth) - parseFloat(s.paddingBottom) - top
  canvas.font = fontOf(el)
  for (const m of value.matchAll(ACCENTED)) {
    const x = left + canvas.measureText(value.slice(0, m.index)).width
    const ink = inkOf(el, m[0])
    // One line, centred in the content box.
    const baseline = top + (height - ink.fontAscent - ink.fontDescent) / 2 + ink.fontAscent
    out.push({ name, ch: m[0], text: value.slice(0, 40), field: true,
      column: [round(x), round(x + canvas.measureText(m[0]).width)], ink: [round(baseline - ink.ascent), round(baseline + ink.descent)],
      box: rectOf(r), clip: clipOf(el, true) })
  }
  return out
}

window.__engines = {
  /** After the fonts are ready: the interface faces loaded in the page, and whether each family loads at all. */
  async fonts() {
    await document.fonts.ready
    const faces = [...document.fonts].map((f) => ({ family: f.family.replace(/^["']|["']$/g, ''), status: f.status }))
      .filter((f) => f.family === 'Geist' || f.family === 'Geist Mono')
    const loads = {}
    for (const family of ['Geist', 'Geist Mono']) {
      const got = await document.fonts.load(`13px "${family}"`, 'ÉÀÇÎ').catch(() => [])
      loads[family] = got.filter((f) => f.status === 'loaded').length
    }
    return { faces, loads, used: getComputedStyle(document.body).fontFamily }
  },

  /** The first box of each named selector (null when absent). */
  boxes(named) {
    const out = {}
    for (const [name, sel] of Object.entries(named)) {
      const el = document.querySelector(sel)
      out[name] = el && el.getClientRects().length > 0 ? rectOf(el.getBoundingClientRect()) : null
    }
    return out
  },

  /** Every accented capital shown under the named selectors (texts, text fields and lists). */
  accents(named) {
    const out = []
    for (const [name, sel] of Object.entries(named)) {
      for (const el of document.querySelectorAll(sel)) {
        if (el.getClientRects().length === 0) continue
        const fields = el.matches('input, select') ? [el] : [...el.querySelectorAll('input[type="text"], input:not([type]), input[type="search"], select')]
        for (const f of fields) out.push(...fieldTargets(f, name))
        out.push(...textTargets(el, name))
      }
    }
    return out
  },

  /** The mosaic galleries of the preview: per column (left to right), its cells (their place in the gallery) and heights, in frame pixels. */
  mosaic() {
    return [...document.querySelectorAll('.l-masonry .cells')].map((cells) => {
      const scale = cells.getBoundingClientRect().width / cells.offsetWidth || 1
      const columns = new Map()
      for (const [index, cell] of [...cells.querySelectorAll('[data-test="gallery-cell"]')].entries()) {
        const left = Math.round(cell.offsetLeft)
        if (!columns.has(left)) columns.set(left, [])
        const img = cell.querySelector('img')
        const w = Number(img?.getAttribute('width')), h = Number(img?.getAttribute('height'))
        columns.get(left).push({ index, top: cell.offsetTop, height: cell.offsetHeight, ratio: w > 0 && h > 0 ? w / h : null,
          natural: img && img.naturalHeight > 0 ? img.naturalWidth / img.naturalHeight : null })
      }
      const count = Number(getComputedStyle(cells).columnCount) || 1
      return { count, scale: round(scale), columns: [...columns.entries()].sort((a, b) => a[0] - b[0]).map(([, c]) => c) }
    })
  },
}
return true
