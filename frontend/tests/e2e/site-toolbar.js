// The body of a page function shared by the browser and desktop-window
// tests of the site editor's toolbar: is any part of it (the globe, the
// three device buttons, "Messages", "Voir le site", the publication button)
// over another, outside the bar, or covered where a click would land? Read
// from the element boxes. Answers { view: the screen's width, bad: [what is wrong] }.
const bar = document.querySelector('[data-test="site-view"] header')
if (!bar) return null
const frame = bar.getBoundingClientRect()
const parts = [...bar.querySelectorAll('.globe, [data-test^="device-"], [data-test="open-inbox"], [data-test="view-site"], [data-test="publish"]')]
  .filter((e) => e.getBoundingClientRect().width > 0)
const boxes = parts.map((e) => ({ name: e.dataset.test ?? 'globe', r: e.getBoundingClientRect(), e }))
const bad = []
for (const { name, r, e } of boxes) {
  if (r.left < frame.left - 0.5 || r.right > frame.right + 0.5) bad.push(`${name} outside the bar`)
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
  if (!hit || !(e === hit || e.contains(hit))) bad.push(`${name} covered`)
}
for (let i = 0; i < boxes.length; i++) {
  for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i].r
    const b = boxes[j].r
    if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom && b.top < a.bottom) bad.push(`${boxes[i].name} over ${boxes[j].name}`)
  }
}
return { view: Math.round(document.querySelector('[data-test="site-view"]').getBoundingClientRect().width), bad }
