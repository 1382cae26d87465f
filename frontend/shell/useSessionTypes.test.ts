import { beforeEach, describe, expect, test } from 'vitest'
import { createSessionTypesStore, DEFAULT_SESSION_TYPES, readSessionTypes, SESSION_TYPES_KEY } from './useSessionTypes'

const ids = (list: { id: string }[]) => list.map((t) => t.id)
const DEFAULT_IDS = ['mariage', 'portrait', 'evenement', 'corporate', 'scolaire', 'sport', 'autre']

describe('reading the stored types', () => {
  test.each([
    [null], ['[]'], ['{}'], ['not json'], ['"x"'], ['[1, null, "a"]'], ['[{"id":"a","label":"A"}]'],
  ])('%s gives the seven defaults', (raw) => {
    expect(ids(readSessionTypes(raw))).toEqual(DEFAULT_IDS)
  })

  test('keeps only the valid entries', () => {
    const raw = JSON.stringify([{ id: 'a', label: 'A', color: 'red', extra: 1 }, { id: 'b', label: 'B' }, [1]])
    expect(readSessionTypes(raw)).toEqual([{ id: 'a', label: 'A', color: 'red' }])
  })

  test('the defaults are copies', () => {
    const list = readSessionTypes(null)
    list[0].label = 'changé'
    expect(DEFAULT_SESSION_TYPES[0].label).toBe('Mariage')
  })
})

describe('useSessionTypes', () => {
  beforeEach(() => window.localStorage.clear())
  const make = () => createSessionTypesStore({ storage: window.localStorage })

  test('nothing is written at load', () => {
    make()
    expect(window.localStorage.getItem(SESSION_TYPES_KEY)).toBeNull()
  })

  test('two added types take the ids type, type-2 and the first unused colours', () => {
    const s = make()
    const a = s.addType()
    const b = s.addType()
    expect([a.id, a.label, a.color]).toEqual(['type', 'Nouveau type', 'oklch(0.65 0.14 100)'])
    expect([b.id, b.color]).toEqual(['type-2', 'oklch(0.64 0.14 145)'])
    expect(ids(JSON.parse(window.localStorage.getItem(SESSION_TYPES_KEY)!))).toEqual([...DEFAULT_IDS, 'type', 'type-2'])
  })

  test('all palette colours used gives the first one', () => {
    const s = make()
    for (let i = 0; i < 2; i++) s.addType()
    expect(s.addType().color).toBe('oklch(0.62 0.13 25)')
  })

  test('labels and colours', () => {
    const s = make()
    expect(s.typeLabel('mariage')).toBe('Mariage')
    expect(s.typeLabel('drone')).toBe('Drone')
    expect(s.typeLabel(null)).toBe('—')
    expect(s.typeLabel('')).toBe('—')
    expect(s.typeColor('sport')).toBe('oklch(0.62 0.12 60)')
    expect(s.typeColor('inconnu')).toBe('var(--vt-text-3)')
  })

  test('update, remove, reset save the whole list', () => {
    const s = make()
    s.updateType('sport', { label: 'Sports' })
    s.updateType('nope', { label: 'X' })
    expect(s.typeLabel('sport')).toBe('Sports')
    expect(s.typeColor('sport')).toBe('oklch(0.62 0.12 60)')
    s.removeType('mariage')
    expect(s.typeLabel('mariage')).toBe('Mariage') // now the id, capitalised
    expect(ids(JSON.parse(window.localStorage.getItem(SESSION_TYPES_KEY)!))).not.toContain('mariage')
    s.resetTypes()
    expect(ids(s.types.value)).toEqual(DEFAULT_IDS)
    expect(s.typeLabel('sport')).toBe('Sport')
    const reread = make()
    expect(ids(reread.types.value)).toEqual(DEFAULT_IDS)
  })
})
