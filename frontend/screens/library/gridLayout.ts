// The justified mosaic: rows that keep each item's proportions and fill the
// width exactly, never taller than the target height.

/** Space between cells and between rows, in CSS pixels, in both layouts. */
export const GRID_GAP = 4
/** The aspect of an item without a usable size. */
export const DEFAULT_ASPECT = 1.5

export interface Sized {
  width?: number | null
  height?: number | null
}

export interface LaidCell<T> {
  item: T
  width: number
}

export interface LaidRow<T> {
  height: number
  cells: LaidCell<T>[]
}

export function aspectOf(item: Sized): number {
  const w = Number(item.width)
  const h = Number(item.height)
  return w > 0 && h > 0 ? w / h : DEFAULT_ASPECT
}

/**
 * Rows for `width` W and target height D: items join the current row until
 * S × D + gap × (n − 1) ≥ W (S the sum of aspects), which closes it at height
 * (W − gap × (n − 1)) / S; a row left open at the end keeps height D and its
 * natural widths. No rows while W is 0.
 */
export function justifiedRows<T extends Sized>(items: readonly T[], width: number, target: number, gap = GRID_GAP): LaidRow<T>[] {
  const rows: LaidRow<T>[] = []
  if (!(width > 0) || items.length === 0) return rows
  let row: { item: T; aspect: number }[] = []
  let sum = 0
  for (const item of items) {
    const aspect = aspectOf(item)
    row.push({ item, aspect })
    sum += aspect
    if (sum * target + gap * (row.length - 1) >= width) {
      const height = (width - gap * (row.length - 1)) / sum
      rows.push({ height, cells: row.map((c) => ({ item: c.item, width: c.aspect * height })) })
      row = []
      sum = 0
    }
  }
  if (row.length > 0) rows.push({ height: target, cells: row.map((c) => ({ item: c.item, width: c.aspect * target })) })
  return rows
}

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

/** Each item's box in the mosaic (rows turned into positions) and the height of the whole. */
export function mosaicBoxes<T extends Sized & { id: string }>(items: readonly T[], width: number, target: number, gap = GRID_GAP) {
  const boxes: Box[] = []
  let top = 0
  const rows = justifiedRows(items, width, target, gap)
  for (const row of rows) {
    let left = 0
    for (const c of row.cells) {
      boxes.push({ left, top, width: c.width, height: row.height })
      left += c.width + gap
    }
    top += row.height + gap
  }
  return { boxes, height: rows.length > 0 ? top - gap : 0 }
}

/**
 * The uniform grid: as many columns as fit, each at least `min` wide, sharing
 * the rest of the width equally, square cells, `gap` between them (what the
 * CSS grid `repeat(auto-fill, minmax(min, 1fr))` gives).
 */
export function uniformBoxes(count: number, width: number, min: number, gap = GRID_GAP) {
  const boxes: Box[] = []
  if (!(width > 0) || count === 0) return { boxes, height: 0, columns: 0 }
  const columns = Math.max(1, Math.floor((width + gap) / (min + gap)))
  const size = (width - gap * (columns - 1)) / columns
  for (let i = 0; i < count; i++) {
    boxes.push({ left: (i % columns) * (size + gap), top: Math.floor(i / columns) * (size + gap), width: size, height: size })
  }
  const rows = Math.ceil(count / columns)
  return { boxes, height: rows * size + (rows - 1) * gap, columns }
}

/** Indices [first, last] of the boxes (ordered by top) meeting the band [top, bottom]; [0, -1] when none. */
export function boxesIn(boxes: readonly Box[], top: number, bottom: number): [number, number] {
  let lo = 0
  let hi = boxes.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (boxes[mid].top + boxes[mid].height < top) lo = mid + 1
    else hi = mid
  }
  let last = lo - 1
  while (last + 1 < boxes.length && boxes[last + 1].top <= bottom) last++
  return last < lo ? [0, -1] : [lo, last]
}
