import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, test } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import ConfirmModal from './ConfirmModal.vue'
import FormModal from './FormModal.vue'
import Modal from './Modal.vue'
import { openDialogCount } from './dialogStack'

const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

// Two dialogs, the second opened over the first; each unmounts on close.
const Stack = defineComponent({
  setup() {
    const lower = ref(true)
    const upper = ref(true)
    return () => [
      h('button', { id: 'opener' }, 'ouvrir'),
      lower.value ? h(Modal, { title: 'Bas', onClose: () => (lower.value = false) }, () => h('p', 'bas')) : null,
      upper.value ? h(Modal, { title: 'Haut', onClose: () => (upper.value = false) }, () => h('p', 'haut')) : null,
    ]
  },
})

afterEach(() => {
  document.body.innerHTML = ''
})

describe('Modal', () => {
  test('Escape closes the upper dialog only, then the lower one', async () => {
    const w = mount(Stack, { attachTo: document.body })
    await nextTick()
    expect(document.querySelectorAll('[role="dialog"]').length).toBe(2)
    escape()
    await nextTick()
    expect([...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute('aria-label'))).toEqual(['Bas'])
    escape()
    await nextTick()
    expect(document.querySelectorAll('[role="dialog"]').length).toBe(0)
    expect(openDialogCount()).toBe(0)
    w.unmount()
  })

  test('the focus goes back to the element that had it', async () => {
    const button = document.createElement('button')
    document.body.appendChild(button)
    button.focus()
    const show = ref(true)
    const w = mount(
      defineComponent({ setup: () => () => (show.value ? h(Modal, { title: 'T', onClose: () => (show.value = false) }) : null) }),
      { attachTo: document.body },
    )
    await nextTick()
    ;(document.querySelector('[aria-label="Fermer"]') as HTMLElement).focus()
    expect(document.activeElement).not.toBe(button)
    show.value = false
    await nextTick()
    expect(document.activeElement).toBe(button)
    w.unmount()
  })

  test('close button, backdrop press and a press inside the box', async () => {
    const w = mount(Modal, { props: { title: 'Titre', width: 500 }, slots: { default: '<p id="inside">x</p>' }, attachTo: document.body })
    await nextTick()
    const box = document.querySelector('[role="dialog"]') as HTMLElement
    expect(box.getAttribute('aria-modal')).toBe('true')
    expect(box.style.width).toBe('500px')
    expect(document.querySelector('footer')).toBeNull()
    document.getElementById('inside')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(w.emitted('close')).toBeUndefined()
    document.querySelector('.vt-modal-backdrop')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(w.emitted('close')).toHaveLength(1)
    ;(document.querySelector('[aria-label="Fermer"]') as HTMLElement).click()
    expect(w.emitted('close')).toHaveLength(2)
    w.unmount()
  })

  test('default width 440', async () => {
    const w = mount(Modal, { props: { title: 'T' }, attachTo: document.body })
    await nextTick()
    expect((document.querySelector('[role="dialog"]') as HTMLElement).style.width).toBe('440px')
    w.unmount()
  })
})

describe('ConfirmModal', () => {
  const field = () => document.querySelector('input') as HTMLInputElement
  const confirmButton = () => document.querySelector('[data-confirm]') as HTMLButtonElement
  const type = async (text: string) => {
    field().value = text
    field().dispatchEvent(new Event('input'))
    await nextTick()
  }

  test('the typed word must match exactly, surrounding spaces aside', async () => {
    const w = mount(ConfirmModal, { props: { title: 'Supprimer', requireTyped: 'SUPPRIMER', danger: true }, attachTo: document.body })
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(field())
    expect(field().placeholder).toBe('SUPPRIMER')
    expect(document.querySelector('.vt-confirm__hint')!.textContent).toBe('Tapez SUPPRIMER pour confirmer.')
    expect(confirmButton().disabled).toBe(true)
    await type('supprimer')
    expect(confirmButton().disabled).toBe(true)
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(w.emitted('confirm')).toBeUndefined()
    await type('SUPPRIMER ')
    expect(confirmButton().disabled).toBe(false)
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(w.emitted('confirm')).toHaveLength(1)
    confirmButton().click()
    expect(w.emitted('confirm')).toHaveLength(2)
    w.unmount()
  })

  test('labels, loading and confirmDisabled', async () => {
    const w = mount(ConfirmModal, { props: { title: 'T' }, slots: { default: 'Vraiment <b>tout</b> ?' }, attachTo: document.body })
    await nextTick()
    expect(confirmButton().textContent!.trim()).toBe('Confirmer')
    expect(confirmButton().disabled).toBe(false)
    const cancel = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Annuler')!
    cancel.click()
    expect(w.emitted('close')).toHaveLength(1)
    await w.setProps({ loading: true })
    expect(confirmButton().disabled).toBe(true)
    expect(cancel.disabled).toBe(true)
    await w.setProps({ loading: false, confirmDisabled: true, confirmLabel: 'Vider' })
    expect(confirmButton().disabled).toBe(true)
    expect(confirmButton().textContent!.trim()).toBe('Vider')
    w.unmount()
  })
})

describe('FormModal', () => {
  const props = { title: 'Nouveau', formTest: 'f', saveTest: 's', saveLabel: 'Créer' }
  const save = () => document.querySelector('[data-test="s"]') as HTMLButtonElement
  const cancel = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Annuler')!

  test('Enter in the form and the save button both emit submit; "Annuler" closes', async () => {
    const w = mount(FormModal, { props, slots: { default: '<input id="name" />' }, attachTo: document.body })
    await nextTick()
    const form = document.querySelector('form[data-test="f"]') as HTMLFormElement
    expect(form.noValidate).toBe(true)
    expect(form.querySelector('#name')).not.toBeNull()
    form.dispatchEvent(new Event('submit', { cancelable: true }))
    save().click()
    expect(w.emitted('submit')).toHaveLength(2)
    expect(save().textContent?.trim()).toBe('Créer')
    cancel().click()
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  test('the save button and "Annuler" follow their flags', async () => {
    const w = mount(FormModal, { props, attachTo: document.body })
    await nextTick()
    expect([save().disabled, cancel().disabled]).toEqual([false, false])
    await w.setProps({ saveDisabled: true, cancelDisabled: true })
    expect([save().disabled, cancel().disabled]).toEqual([true, true])
    w.unmount()
  })
})
