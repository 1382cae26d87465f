import { describe, expect, test } from 'vitest'
import { aspectOf, boxesIn, justifiedRows, mosaicBoxes, uniformBoxes } from './gridLayout'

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

describe('boxes', () => {
  test('the uniform grid: as many columns of at least the density as fit, sharing the rest, square', () => {
    const { boxes, height, columns } = uniformBoxes(7, 1000, 150)
    // (1000 + 4) / (150 + 4) → 6 columns of (1000 − 20) / 6.
    expect(columns).toBe(6)
    const size = 980 / 6
    expect(boxes[5]).toEqual({ left: 5 * (size + 4), top: 0, width: size, height: size })
    expect(boxes[6]).toEqual({ left: 0, top: size + 4, width: size, height: size })
    expect(height).toBeCloseTo(2 * size + 4, 9)
    expect(uniformBoxes(3, 100, 150).columns).toBe(1)
    expect(uniformBoxes(3, 0, 150).boxes).toEqual([])
  })

  test('mosaic boxes follow the rows; boxesIn finds the boxes meeting a band', () => {
    const list = items(1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5)
    const { boxes, height } = mosaicBoxes(list, 1000, 150)
    expect(boxes.slice(4, 6).map((b) => [+b.left.toFixed(3), +b.top.toFixed(3)])).toEqual([[4 * 200.8, 0], [0, 135.2]])
    expect(height).toBeCloseTo(131.2 * 2 + 150 + 8, 9)
    expect(boxesIn(boxes, 0, 10)).toEqual([0, 4])
    expect(boxesIn(boxes, 140, 141)).toEqual([5, 9])
    expect(boxesIn(boxes, 132, 134)).toEqual([0, -1])
    expect(boxesIn(boxes, -100, 10_000)).toEqual([0, 10])
    expect(boxesIn(boxes, 5000, 6000)).toEqual([0, -1])
  })
})
