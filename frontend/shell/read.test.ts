import { describe, expect, test } from 'vitest'
import { isSet, readCount, readFlag, readNumber } from './read'

describe('reading loose fields', () => {
  test.each([
    [true, true], [1, true], [2, true], [-1, true], ['yes', true], ['false', true], ['0', true],
    [false, false], [0, false], ['', false], [null, false], [undefined, false], [NaN, false],
  ])('isSet(%j) is %s', (v, want) => {
    expect(isSet(v)).toBe(want)
  })

  test.each([
    [true, true], [1, true], ['true', true], ['1', true],
    [false, false], [0, false], [2, false], ['false', false], ['0', false], ['yes', false], ['', false], [null, false], [undefined, false],
  ])('readFlag(%j) is %s', (v, want) => {
    expect(readFlag(v)).toBe(want)
  })

  test.each([
    [3, 3], ['3', 3], [' 4.5 ', 4.5], ['-2', -2], [0, 0],
    ['x', null], ['', null], ['  ', null], [null, null], [undefined, null], [true, null], [NaN, null], [Infinity, null], [{}, null],
  ])('readNumber(%j) is %j', (v, want) => {
    expect(readNumber(v)).toBe(want)
  })

  test('readCount gives 0 for no number', () => {
    expect([readCount('3'), readCount('x'), readCount(null), readCount(7)]).toEqual([3, 0, 0, 7])
  })
})
