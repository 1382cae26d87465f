// Keeps one row of a scrolling list fully visible, scrolling the list no more
// than needed: a row highlighted with the keyboard never sits below or above
// the visible part. `lead`, when given, is shown with the row (the label of
// the row's group above its first row); the list's padding is kept as a
// margin around them.
export function keepInView(box: HTMLElement, row: HTMLElement, lead?: HTMLElement | null): void {
  const view = box.getBoundingClientRect()
  const style = getComputedStyle(box)
  const top = view.top + box.clientTop
  const bottom = top + box.clientHeight
  const r = row.getBoundingClientRect()
  const first = Math.min(r.top, lead ? lead.getBoundingClientRect().top : r.top) - (parseFloat(style.paddingTop) || 0)
  const last = r.bottom + (parseFloat(style.paddingBottom) || 0)
  if (first < top) box.scrollTop = Math.max(0, box.scrollTop - (top - first))
  else if (last > bottom) box.scrollTop = box.scrollTop + Math.min(last - bottom, first - top)
}
