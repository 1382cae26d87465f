import { describe, expect, test } from 'vitest'
import { formatPrice } from './format'
import { amountFieldText, amountText, parseAmount, perPhotoText, priceProblem } from './money'

describe('parseAmount', () => {
  test.each([
    ['19.99', 1999], ['4.35', 435], ['12.5', 1250], ['1.005', 101], ['0.285', 29], [' 3 ', 300], ['.5', 50], ['1e2', 10000],
    ['19,99', 1999], ['0', 0], ['0.004', 0], ['0.005', 1], ['5.', 500], ['+2', 200], ['1.5e-2', 2], ['0001.10', 110],
    ['90071992547409.91', 9007199254740991],
  ])('%j → %i cents', (text, cents) => {
    expect(parseAmount(text)).toEqual({ kind: 'cents', cents })
  })

  test.each([
    // French writing: thousands grouped by a space (plain, non-breaking or narrow), a trailing euro sign.
    ['1 250,00', 125000], ['1\u00a0250,00', 125000], ['1\u202f250', 125000], ['12,5 €', 1250], ['12 €', 1200], ['12€', 1200],
    ['1 250 000,5 €', 125000050], ['0,99\u00a0€', 99],
  ])('French %j → %i cents', (text, cents) => {
    expect(parseAmount(text)).toEqual({ kind: 'cents', cents })
  })

  test.each([['-1'], ['abc'], ['1.2.3'], ['.'], ['1e'], ['90071992547409.92'], ['1e20'], ['1,5,0'], ['12 5'], ['1 25'], ['1250 00'],
    ['€12'], ['12 € €'], ['1.250,00'], ['€']])('%j is invalid', (text) => {
    expect(parseAmount(text)).toEqual({ kind: 'invalid' })
  })

  test('an empty field is empty; a field the browser could not parse is invalid, never empty', () => {
    expect(parseAmount('')).toEqual({ kind: 'empty' })
    expect(parseAmount('   ')).toEqual({ kind: 'empty' })
    expect(parseAmount(null)).toEqual({ kind: 'empty' })
    expect(parseAmount('', true)).toEqual({ kind: 'invalid' })
  })

  test('cents back into the text field, in French: read back to the same cents', () => {
    expect([1250, 1999, 1200, 5, 0, 10, 125000].map(amountFieldText)).toEqual(['12,50', '19,99', '12', '0,05', '0', '0,10', '1250'])
    for (const c of [1250, 1999, 5, 125000]) expect(parseAmount(amountFieldText(c))).toEqual({ kind: 'cents', cents: c })
  })

  test.each([
    ['', 'Indiquez un prix (0 pour un produit gratuit).'],
    ['  ', 'Indiquez un prix (0 pour un produit gratuit).'],
    ['-3', 'Le prix ne peut pas être négatif.'],
    ['−3', 'Le prix ne peut pas être négatif.'],
    ['douze', 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.'],
    ['12 5', 'Prix non reconnu — écrivez par exemple 12,50 ou 1 250 €.'],
    ['1 250,00', null], ['12,5 €', null], ['0', null],
  ])('a price of %j: %j under the field', (text, why) => {
    expect(priceProblem(text)).toBe(why)
  })

  test('cents back into a number field', () => {
    expect([1250, 1999, 1200, 5, 0, 10].map(amountText)).toEqual(['12.5', '19.99', '12', '0.05', '0', '0.1'])
    expect(parseAmount(amountText(1999))).toEqual({ kind: 'cents', cents: 1999 })
  })

  test('the pack hint is computed on the cents, two decimals and a point', () => {
    expect(perPhotoText(2500, 10)).toBe('2.50')
    expect(perPhotoText(115, 2)).toBe('0.58')
    expect(perPhotoText(1000, 3)).toBe('3.33')
  })
})

describe('formatPrice', () => {
  const nbsp = (s: string) => s.replace(/[\u00a0\u202f]/g, ' ')
  test('whole euros without decimals, others with two', () => {
    expect(nbsp(formatPrice(1200))).toBe('12 €')
    expect(nbsp(formatPrice(1250))).toBe('12,50 €')
    expect(nbsp(formatPrice(1999, 'EUR'))).toBe('19,99 €')
  })
  test('no currency reads as EUR; a code the platform refuses shows the number and the code', () => {
    expect(nbsp(formatPrice(1250, null))).toBe('12,50 €')
    expect(nbsp(formatPrice(1250, ''))).toBe('12,50 €')
    expect(nbsp(formatPrice(1250, 'EURO'))).toBe('12,50 EURO')
  })
})
