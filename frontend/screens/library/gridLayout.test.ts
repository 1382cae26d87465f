import { describe, expect, test } from 'vitest'
import { aspectOf, justifiedRows } from './gridLayout'

const items = (...aspects: number[]) => aspects.map((a, i) => ({ id: String(i), width: a * 1000, height: 1000 }))
const shape = (rows: ReturnType<typeof justifiedRows>) => rows.map((r) => ({ n: r.cells.length, h: +r.height.toFixed(4) }))
const filled = (row: ReturnType<typeof justifiedRows>[number]) => row.cells.reduce((s, c) => s + c.width, 0) + 4 * (row.cells.length - 1)

describe('justified rows', () => {
  test('W 1000, D 150, aspect 1.5: five a row at 131.2, each 196.8 wide, filling the width', () => {
    const rows = justifiedRows(items(1.5, 1.5, 1.5, 1.5, 1.5, 1.5), 1000, 150)
    expect(shape(rows)).toEqual([{ n: 5, h: 131.2 }, { n: 1, h: 150 }])
    expect(rows[0].cells.map((c) => +c.width.toFixed(6))).toEqual([196.8, 196.8, 196.8, 196.8, 196.8])
    expect(filled(rows[0])).toBeCloseTo(1000, 9)
  })

  test('a row closes when its natural width equals the width exactly', () => {
    // Two items of aspect 2 at 150: 2 × 2 × 150 + 4 = 604.
    expect(shape(justifiedRows(items(2, 2, 2), 604, 150))).toEqual([{ n: 2, h: 150 }, { n: 1, h: 150 }])
    expect(shape(justifiedRows(items(2, 2, 2), 604.01, 150))).toEqual([{ n: 3, h: +((604.01 - 8) / 6).toFixed(4) }])
  })

  test('a panorama reaching the width fills a row alone, lower than D; the last row keeps D and its natural widths', () => {
    const rows = justifiedRows(items(1, 10, 1.5), 1000, 150)
    expect(shape(rows)).toEqual([{ n: 2, h: +(996 / 11).toFixed(4) }, { n: 1, h: 150 }])
    expect(shape(justifiedRows(items(8), 1000, 150))).toEqual([{ n: 1, h: 125 }])
    expect(justifiedRows(items(1.5), 1000, 150)[0].cells[0].width).toBe(225)
  })

  test('no rows before the width is known; an item without a usable size counts as 1.5', () => {
    expect(justifiedRows(items(1.5), 0, 150)).toEqual([])
    for (const sized of [{}, { width: null, height: 10 }, { width: 0, height: 10 }, { width: 10, height: 0 }]) expect(aspectOf(sized)).toBe(1.5)
    expect(aspectOf({ width: 300, height: 200 })).toBe(1.5)
  })

  test('density 90 puts more items in each, lower, row than 150', () => {
    const list = items(...Array.from({ length: 40 }, (_, i) => [1.5, 0.667, 1.333, 2.4][i % 4]))
    const at150 = justifiedRows(list, 1200, 150)
    const at90 = justifiedRows(list, 1200, 90)
    expect(at90.length).toBeLessThan(at150.length)
    for (const r of at90.slice(0, -1)) {
      expect(r.height).toBeLessThanOrEqual(90)
      expect(filled(r)).toBeCloseTo(1200, 9)
    }
  })
})
