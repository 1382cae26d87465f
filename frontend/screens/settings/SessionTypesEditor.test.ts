import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { DEFAULT_SESSION_TYPES, SESSION_TYPES_KEY, useSessionTypes } from '../../shell/useSessionTypes'
import SessionTypesEditor from './SessionTypesEditor.vue'

const store = useSessionTypes()
const rows = (w: ReturnType<typeof mount>) => w.findAll('[data-test="type-row"]')
const stored = () => JSON.parse(localStorage.getItem(SESSION_TYPES_KEY) ?? 'null') as { id: string; label: string; color: string }[]

afterEach(() => store.resetTypes())

describe('session types editor', () => {
  test('three adds to the defaults: type, type-2, type-3 with the two unused colours, then the first one', async () => {
    const w = mount(SessionTypesEditor)
    for (let i = 0; i < 3; i++) await w.find('[data-test="type-add"]').trigger('click')
    expect(store.types.value.slice(7)).toEqual([
      { id: 'type', label: 'Nouveau type', color: 'oklch(0.65 0.14 100)' },
      { id: 'type-2', label: 'Nouveau type', color: 'oklch(0.64 0.14 145)' },
      { id: 'type-3', label: 'Nouveau type', color: 'oklch(0.62 0.13 25)' },
    ])
    expect(rows(w)).toHaveLength(10)
    expect(stored().map((t) => t.id).slice(7)).toEqual(['type', 'type-2', 'type-3'])
  })

  test('each keystroke is stored untrimmed, an empty label too', async () => {
    const w = mount(SessionTypesEditor)
    const field = rows(w)[1].find('[data-test="type-label"]')
    await field.setValue('  Portrait pro ')
    expect(store.types.value[1].label).toBe('  Portrait pro ')
    expect(stored()[1].label).toBe('  Portrait pro ')
    await field.setValue('')
    expect(store.types.value[1]).toEqual({ id: 'portrait', label: '', color: DEFAULT_SESSION_TYPES[1].color })
  })

  test('one palette at a time: its own swatch closes it, another row moves it; a colour picks and closes', async () => {
    const w = mount(SessionTypesEditor)
    await rows(w)[0].find('[data-test="type-swatch"]').trigger('click')
    expect(w.findAll('[data-test="type-palette"]')).toHaveLength(1)
    const colours = rows(w)[0].findAll('[data-test="type-color"]')
    expect(colours.map((c) => c.attributes('data-color'))).toEqual(store.palette)
    expect(colours.map((c) => c.find('svg').exists())).toEqual([true, false, false, false, false, false, false, false, false])
    await rows(w)[0].find('[data-test="type-swatch"]').trigger('click')
    expect(w.find('[data-test="type-palette"]').exists()).toBe(false)
    await rows(w)[0].find('[data-test="type-swatch"]').trigger('click')
    await rows(w)[2].find('[data-test="type-swatch"]').trigger('click')
    expect(rows(w)[0].find('[data-test="type-palette"]').exists()).toBe(false)
    await rows(w)[2].findAll('[data-test="type-color"]')[2].trigger('click')
    expect(store.types.value[2].color).toBe('oklch(0.65 0.14 100)')
    expect(w.find('[data-test="type-palette"]').exists()).toBe(false)
    await rows(w)[3].find('[data-test="type-swatch"]').trigger('click')
    await rows(w)[3].findAll('[data-test="type-color"]')[5].trigger('click')
    expect(store.types.value[3].color).toBe(DEFAULT_SESSION_TYPES[3].color)
    expect(w.find('[data-test="type-palette"]').exists()).toBe(false)
  })

  test('remove at once; disabled with a single type left; reset brings the seven defaults back', async () => {
    const w = mount(SessionTypesEditor)
    while (rows(w).length > 1) {
      await rows(w)[0].find('[data-test="type-remove"]').trigger('click')
    }
    expect(store.types.value.map((t) => t.id)).toEqual(['autre'])
    const last = rows(w)[0].find('[data-test="type-remove"]')
    expect(last.attributes('disabled')).toBeDefined()
    await last.trigger('click')
    expect(store.types.value).toHaveLength(1)
    await w.find('[data-test="type-reset"]').trigger('click')
    await nextTick()
    expect(store.types.value).toEqual(DEFAULT_SESSION_TYPES)
    expect(rows(w).map((r) => (r.find('[data-test="type-label"]').element as HTMLInputElement).value))
      .toEqual(DEFAULT_SESSION_TYPES.map((t) => t.label))
  })
})
