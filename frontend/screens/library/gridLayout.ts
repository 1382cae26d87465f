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
