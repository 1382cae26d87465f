// Reordering rows by dragging: where a dragged row would land.

/** The drop position over row `index`: before it, or after it when the pointer is below its middle. */
export function dropPosition(index: number, clientY: number, top: number, height: number): number {
  return clientY > top + height / 2 ? index + 1 : index
}

/** The index a row taken from `from` goes to when dropped at `position` (0 … number of rows). */
export function dropIndex(from: number, position: number): number {
  return position > from ? position - 1 : position
}
