// The body of a page function shared by the browser and desktop-window
// tests of the protection dialog: with the session's name made longer one
// letter at a time (so every place of the line's end is met), does a
// guillemet ever stand alone at a line's edge — "«" last on its line or "»"
// first? Read from the boxes of the characters. Answers
// { tried, wrapped, alone: [lengths where one stood alone] }.
const intro = document.querySelector('[data-test="protection-intro"]')
const name = intro && intro.querySelector('strong')
if (!name) return null
const kept = name.textContent
const box = (node, i) => {
  const r = document.createRange()
  r.setStart(node, i)
  r.setEnd(node, i + 1)
  return r.getBoundingClientRect()
}
const sameLine = (a, b) => Math.abs(a.top - b.top) < 2
const alone = []
let wrapped = 0
let tried = 0
for (let n = 1; n <= 48; n++) {
  name.textContent = 'Mariage ' + 'Léa'.repeat(Math.ceil(n / 3)).slice(0, n)
  tried++
  const inside = name.firstChild
  const before = name.previousSibling
  const after = name.nextSibling
  const open = before.data.lastIndexOf('«')
  const close = after.data.indexOf('»')
  const first = box(inside, 0)
  const last = box(inside, inside.data.length - 1)
  if (!sameLine(box(intro.firstChild, 0), box(after, after.data.length - 1))) wrapped++
  if (!sameLine(box(before, open), first) || !sameLine(last, box(after, close))) alone.push(n)
}
name.textContent = kept
return { tried, wrapped, alone }
