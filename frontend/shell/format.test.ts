import { afterEach, describe, expect, test } from 'vitest'
import { dayFieldText, formatBytes, formatDateLong, formatDateShort, formatInstantLong, formatMonthYear, formatPrice, readDayField } from './format'

describe('formatBytes', () => {
  test.each([
    [0, '0 o'],
    [null, '0 o'],
    [undefined, '0 o'],
    [1, '1 o'],
    [1000, '1000 o'],
    [1023, '1023 o'],
    [1024, '1.0 Ko'],
    [1536, '1.5 Ko'],
    [102400, '100 Ko'],
    [1048575, '1024 Ko'],
    [1048576, '1.0 Mo'],
    [5 * 1024 ** 3, '5.0 Go'],
    [150 * 1024 ** 3, '150 Go'],
    [1024 ** 4, '1.0 To'],
    [1024 ** 5, '1024 To'],
    [3 * 1024 ** 5, '3072 To'],
  ])('%s → %s', (bytes, text) => {
    expect(formatBytes(bytes as number)).toBe(text)
  })
})

describe('formatPrice', () => {
  const nbsp = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ')
  test.each([
    [1500, '15 €'],
    [1550, '15,50 €'],
    [0, '0 €'],
    [199, '1,99 €'],
    [123400, '1 234 €'],
  ])('%s cents → %s', (cents, text) => {
    expect(nbsp(formatPrice(cents))).toBe(text)
  })
  test('another currency', () => {
    expect(nbsp(formatPrice(1000, 'USD'))).toBe('10 $US')
  })
})

// Zone and the local day of 2025-01-05T23:30:00Z there.
const ZONES: [string, number][] = [
  ['UTC', 5], ['Pacific/Honolulu', 5], ['Pacific/Kiritimati', 6], ['Europe/Paris', 6],
  ['America/Los_Angeles', 5], ['Asia/Tokyo', 6],
]

describe.each(ZONES)('dates in %s', (zone, localDay) => {
  const saved = process.env.TZ
  afterEach(() => {
    process.env.TZ = saved
  })
  const inZone = (fn: () => void) => {
    process.env.TZ = zone
    fn()
  }

  test.each([
    ['2025-01-05', '5 janvier 2025'],
    ['2025-01-05T23:30:00Z', '5 janvier 2025'],
    ['2025-01-05T00:10:00+14:00', '5 janvier 2025'],
    ['2024-12-31T23:59:59.999Z', '31 décembre 2024'],
    ['2025-08-15', '15 août 2025'],
    ['', '—'],
    [null, '—'],
  ])('formatDateLong(%s) = %s', (text, out) => inZone(() => expect(formatDateLong(text)).toBe(out)))

  test.each([
    ['2025-03-09', '09 mars'],
    ['2025-01-05T23:30:00Z', '05 janv.'],
    ['2025-02-01', '01 févr.'],
    ['2025-07-21', '21 juil.'],
    ['', ''],
  ])('formatDateShort(%s) = %s', (text, out) => inZone(() => expect(formatDateShort(text)).toBe(out)))

  test.each([
    ['2025-03-09', 'Mars 2025'],
    ['2025-08-31T23:00:00Z', 'Août 2025'],
    ['2026-12-01', 'Décembre 2026'],
  ])('formatMonthYear(%s) = %s', (text, out) => inZone(() => expect(formatMonthYear(text)).toBe(out)))

  test('an instant is dated by its local day; a date alone as it stands', () =>
    inZone(() => {
      expect(formatInstantLong('2025-01-05T23:30:00Z')).toBe(`${localDay} janvier 2025`)
      expect(formatInstantLong('2025-08-15')).toBe('15 août 2025')
      expect(formatInstantLong('')).toBe('—')
      expect(formatInstantLong('pas une date')).toBe('—')
    }))

  test('the zone is in force', () => inZone(() => expect(new Date('2025-01-05T23:30:00Z').getDate()).toBe(localDay)))

  test('a text without leading digits is read as a local date', () =>
    inZone(() => {
      expect(formatDateLong('March 9, 2025 10:00')).toBe('9 mars 2025')
      expect(formatDateShort('March 9, 2025 10:00')).toBe('09 mars')
    }))
})

describe('day fields (jj/mm/aaaa)', () => {
  test.each([
    ['24/12/2025', '2025-12-24'],
    [' 1/2/2026 ', '2026-02-01'],
    ['24.12.2025', '2025-12-24'],
    ['24-12-2025', '2025-12-24'],
    ['24122025', '2025-12-24'],
    ['29/02/2024', '2024-02-29'],
    ['', ''],
    ['   ', ''],
    ['29/02/2025', null],
    ['31/04/2025', null],
    ['00/01/2025', null],
    ['12/13/2025', null],
    ['2025-12-24', null],
    ['24/12/25', null],
    ['24/12', null],
    ['jj/mm/aaaa', null],
  ])('%j reads as %j', (typed, day) => {
    expect(readDayField(typed)).toBe(day)
  })

  test('a stored day shows in French order and reads back the same', () => {
    expect(dayFieldText('2025-12-24')).toBe('24/12/2025')
    expect(dayFieldText('2025-06-14T00:00:00.000Z')).toBe('14/06/2025')
    expect(dayFieldText('')).toBe('')
    expect(dayFieldText(null)).toBe('')
    expect(readDayField(dayFieldText('2025-01-05'))).toBe('2025-01-05')
  })
})
