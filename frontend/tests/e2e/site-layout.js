// The body of a page function shared by the site editor's browser and
// desktop-window tests: how the current page of the preview is laid out,
// read in the frame's own units (the rendered size divided by the zoom).
// The page holds a hero with a one-line title, a split block and a masonry
// gallery. Answers { device, width, zoom, scale, split, titlePx, columns }.
const frame = document.querySelector('[data-test="site-frame"]')
if (!frame) return null
const width = parseFloat(frame.style.width)
const box = frame.getBoundingClientRect()
const scale = box.width / width
const canvas = document.querySelector('[data-test="site-canvas"]')
const rect = (sel) => {
  const el = frame.querySelector(sel)
  return el ? el.getBoundingClientRect() : null
}
const media = rect('[data-test="split-media"]')
const words = rect('[data-test="split-text"]')
let split = null
if (media && words) {
  if (Math.abs(media.top - words.top) < 1 && media.width < box.width * 0.75) split = media.left < words.left ? 'image-left' : 'image-right'
  else if (media.bottom <= words.top + 1) split = 'stacked-image-first'
  else split = 'stacked-text-first'
}
const title = rect('[data-test="hero-title"]')
const lefts = new Set([...frame.querySelectorAll('[data-test="gallery-cell"]')].map((c) => Math.round(c.getBoundingClientRect().left)))
return {
  device: frame.dataset.device,
  width,
  zoom: Number(canvas.dataset.zoom),
  scale,
  split,
  // The title's line box is 1.06 times its font size.
  titlePx: title ? Math.round((title.height / scale / 1.06) * 10) / 10 : null,
  columns: lefts.size,
}
