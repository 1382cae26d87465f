// The body of a page function shared by the overlay tests in chromium and in
// the desktop window; ARGS = [op, selector, text] is defined before it.
// A selector names the last element that matches it (the top one of
// several dialogs), or the first whose text holds `text` when given.
//   mark      : remembers the page outside the overlay `selector`
//   diff      : what changed outside it since `mark` (empty when nothing)
//   inside    : whether the focus is inside it
//   focused   : whether the focus is on it
//   present   : whether it is on the page
//   text      : its text
//   rect      : its centre and size in the page
//   active    : a short description of the focused element
const [op, selector, text] = ARGS
const find = (sel, words) => {
  const all = [...document.querySelectorAll(sel)]
  if (words !== undefined && words !== null) return all.find((e) => e.textContent.includes(words)) ?? null
  return all[all.length - 1] ?? null
}
const describe = (el) => {
  if (!el || el === document.body) return 'body'
  const test = el.getAttribute('data-test')
  return `${el.tagName.toLowerCase()}${test ? `[${test}]` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}` +
    ` "${(el.textContent ?? '').trim().slice(0, 30)}"`
}
// The page outside the overlay, one line per element: its name, test name,
// classes, ARIA states, form state, scroll position and own text. Images are
// named only (their loading is not the keys' doing), icons not at all.
const outside = (overlay) => {
  const lines = []
  const walk = (el, depth) => {
    if (el === overlay || el.tagName === 'svg' || el.tagName === 'SCRIPT' || el.tagName === 'STYLE') return
    const tag = el.tagName.toLowerCase()
    let line = `${depth}:${tag}`
    if (tag !== 'img') {
      const test = el.getAttribute('data-test')
      if (test) line += `[${test}]`
      if (typeof el.className === 'string' && el.className) line += `.${el.className.trim().split(/\s+/).sort().join('.')}`
      for (const a of el.attributes) if (a.name.startsWith('aria-') && a.name !== 'aria-describedby') line += ` ${a.name}=${a.value}`
      if ('value' in el && typeof el.value === 'string' && tag !== 'button' && tag !== 'li') line += ` value=${JSON.stringify(el.value)}`
      if (el.checked === true) line += ' checked'
      if (el.scrollTop || el.scrollLeft) line += ` scroll=${Math.round(el.scrollTop)},${Math.round(el.scrollLeft)}`
      const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).filter(Boolean).join(' ')
      if (own) line += ` "${own}"`
    }
    lines.push(line)
    for (const child of el.children) walk(child, depth + 1)
  }
  walk(document.body, 0)
  const s = document.scrollingElement
  lines.push(`page scroll=${s ? `${s.scrollTop},${s.scrollLeft}` : ''}`)
  return lines
}
const selectedOutside = (overlay) => {
  const sel = window.getSelection()
  if (!sel || sel.isCollapsed || sel.rangeCount === 0) return ''
  const node = sel.getRangeAt(0).commonAncestorContainer
  return overlay && overlay.contains(node) ? '' : sel.toString().slice(0, 60)
}

const el = find(selector, text)
switch (op) {
  case 'mark':
    window.__overlayMark = outside(el)
    return window.__overlayMark.length
  case 'diff': {
    const before = window.__overlayMark ?? []
    const now = outside(el)
    const changed = []
    for (let i = 0; i < Math.max(before.length, now.length) && changed.length < 6; i++) {
      if (before[i] !== now[i]) changed.push(`${before[i] ?? '(none)'} → ${now[i] ?? '(none)'}`)
    }
    const selected = selectedOutside(el)
    if (selected) changed.push(`text selected behind: ${JSON.stringify(selected)}`)
    return changed
  }
  case 'inside':
    return !!el && el.contains(document.activeElement)
  case 'focused':
    return !!el && document.activeElement === el
  case 'present':
    return !!el
  case 'text':
    return el ? el.textContent : null
  case 'rect': {
    if (!el) return null
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
    const r = el.getBoundingClientRect()
    return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]
  }
  case 'active':
    return describe(document.activeElement)
  default:
    throw new Error(`unknown probe ${op}`)
}
