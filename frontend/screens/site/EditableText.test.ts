import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import EditableText from './EditableText.vue'

const attach = () => document.body.appendChild(document.createElement('div'))

function field(props: Record<string, unknown> = {}) {
  const w = mount(EditableText, { props: { modelValue: 'Bonjour', ...props }, attachTo: attach() })
  const el = w.element as HTMLElement
  const typed = (text: string) => {
    el.textContent = text
    el.dispatchEvent(new Event('input'))
  }
  const emitted = () => (w.emitted('update:modelValue') ?? []).map((e) => e[0])
  return { w, el, typed, emitted }
}

afterEach(() => {
  document.body.replaceChildren()
})

describe('EditableText', () => {
  test('an editable plain-text element of the tag, spell-check off, text set as text', () => {
    const { el } = field({ tag: 'h1', modelValue: '<img src=x onerror=alert(1)>' })
    expect(el.tagName).toBe('H1')
    expect(el.getAttribute('contenteditable')).toBe('plaintext-only')
    expect(el.getAttribute('spellcheck')).toBe('false')
    expect(el.textContent).toBe('<img src=x onerror=alert(1)>')
    expect(el.querySelector('img')).toBeNull()
  })

  test('every input sends the whole text; a lone line break reads as empty', () => {
    const { typed, emitted, el } = field()
    typed('Bonjour à tous')
    el.replaceChildren(document.createElement('br'))
    el.dispatchEvent(new Event('input'))
    expect(emitted()).toEqual(['Bonjour à tous', ''])
  })

  test('a new value replaces the text only while the field has no focus', async () => {
    const { w, el } = field()
    await w.setProps({ modelValue: 'Autre' })
    expect(el.textContent).toBe('Autre')
    el.focus()
    el.dispatchEvent(new FocusEvent('focus'))
    el.textContent = 'Tapé'
    await w.setProps({ modelValue: 'Pendant la saisie' })
    expect(el.textContent).toBe('Tapé')
    el.blur()
    el.dispatchEvent(new FocusEvent('blur'))
    await nextTick()
    expect(el.textContent).toBe('Pendant la saisie')
  })

  test.each([
    ['Enter in a single-line field', 'Enter', {}, false, true],
    ['Enter with a modifier in a single-line field', 'Enter', { shiftKey: true }, false, true],
    ['Enter in a multi-line field', 'Enter', {}, true, false],
    ['Escape in a single-line field', 'Escape', {}, false, true],
    ['Escape in a multi-line field', 'Escape', {}, true, true],
  ])('%s', (_, key, mods, multiline, ends) => {
    const { el } = field({ multiline })
    el.focus()
    const ev = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods })
    el.dispatchEvent(ev)
    expect(ev.defaultPrevented).toBe(ends)
    expect(document.activeElement === el).toBe(!ends)
  })

  test('Escape keeps what was typed', () => {
    const { el, typed, emitted } = field()
    el.focus()
    typed('Nouveau titre')
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(emitted().at(-1)).toBe('Nouveau titre')
  })

  test('the placeholder shows from a data attribute while empty and unfocused; it is never the value', async () => {
    const { w, el, typed, emitted } = field({ placeholder: 'Votre nom' })
    expect(el.getAttribute('data-placeholder')).toBe('Votre nom')
    expect(el.hasAttribute('data-empty')).toBe(false)
    el.focus()
    el.dispatchEvent(new FocusEvent('focus'))
    typed('')
    await nextTick()
    expect(el.hasAttribute('data-empty')).toBe(false)
    await w.setProps({ modelValue: '' })
    el.replaceChildren(document.createElement('br'))
    el.dispatchEvent(new FocusEvent('blur'))
    await nextTick()
    expect(el.getAttribute('data-empty')).toBe('true')
    expect(el.textContent).toBe('')
    expect(emitted()).toEqual([''])
  })

  test('pasted rich content enters as its plain text; a single-line field takes line breaks as blanks', () => {
    for (const [multiline, expected] of [[false, 'a b'], [true, 'a\nb']] as const) {
      const { el, emitted } = field({ modelValue: '', multiline })
      el.focus()
      const range = document.createRange()
      range.selectNodeContents(el)
      window.getSelection()!.removeAllRanges()
      window.getSelection()!.addRange(range)
      const data = new DataTransfer()
      data.setData('text/html', '<b onclick="x()">a</b><br>b')
      data.setData('text/plain', 'a\nb')
      const ev = new ClipboardEvent('paste', { clipboardData: data, cancelable: true, bubbles: true })
      el.dispatchEvent(ev)
      expect(ev.defaultPrevented).toBe(true)
      expect(el.querySelector('b')).toBeNull()
      // (the test page's innerText folds line breaks; the browser test reads the real one)
      expect(el.textContent).toBe(expected)
      expect(emitted()).toHaveLength(1)
    }
  })

  test('a click in the field goes no further', async () => {
    let reached = false
    const host = attach()
    host.addEventListener('click', () => void (reached = true))
    const w = mount(EditableText, { props: { modelValue: 'x' }, attachTo: host })
    await w.trigger('click')
    expect(reached).toBe(false)
  })
})
