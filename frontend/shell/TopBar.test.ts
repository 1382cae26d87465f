import { mount } from '@vue/test-utils'
import { describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import { useClients } from '../screens/clients/useClients'
import { useDeliveries } from '../screens/deliveries/useDeliveries'
import { dialogOwnsKeys } from './dialogStack'
import Modal from './Modal.vue'
import type { Session } from './records'
import TopBar from './TopBar.vue'
import { useNavigation } from './useNavigation'
import { useSessions } from './useSessions'

const S = (id: string): Session => ({
  id, name: `Séance ${id}`, type: 'portrait', shoot_date: '2025-01-05', created_at: '2025-01-05', location: null, client_id: null,
  photo_count: 0, video_count: 0, total_size_bytes: 0, delete_protected: false, local_state: 'local',
})

describe('TopBar search', () => {
  test('spaces show no panel; six of seven sessions; Up from the first wraps to the last; Enter selects it', async () => {
    useSessions().sessions.value = ['1', '2', '3', '4', '5', '6', '7'].map(S)
    const nav = useNavigation()
    const w = mount(TopBar, { attachTo: document.body })
    const field = w.find('[data-test="search"]')
    await field.trigger('focus')
    await field.setValue('   ')
    expect(w.find('[data-test="search-panel"]').exists()).toBe(false)
    await field.setValue('séance')
    const rows = w.findAll('[data-test="result-session"]')
    expect(rows.map((r) => r.find('.rlabel').text())).toEqual(['1', '2', '3', '4', '5', '6'].map((i) => `Séance ${i}`))
    expect(rows[0].find('.rsub').text()).toBe('Portrait · 05 janv.')
    await field.trigger('keydown', { key: 'ArrowUp' })
    await field.trigger('keydown', { key: 'Enter' })
    expect(useSessions().selectedId.value).toBe('6')
    expect(nav.searchQuery.value).toBe('')
    await nextTick()
    expect(w.find('[data-test="topbar-title"]').text()).toContain('Séance 6')
    expect(w.find('[data-test="topbar-title"] .sub').text()).toBe('Portrait · 5 janvier 2025')
    nav.focusSearch()
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(field.element)
    w.unmount()
  })
})

// 13 results: six sessions (of seven), four clients and three deliveries.
function thirteen() {
  useSessions().sessions.value = ['1', '2', '3', '4', '5', '6', '7'].map((i) => ({ ...S(i), name: `Lumière ${i}` }))
  useClients().clients.value = ['a', 'b', 'c', 'd', 'e'].map((i) => ({
    id: i, name: `Lumière client ${i}`, email: null, phone: null, notes: null, session_count: 0, created_at: '',
  }))
  useDeliveries().allDeliveries.value = ['x', 'y', 'z'].map((i) => ({
    id: i, name: `Lumière galerie ${i}`, slug: null, session_id: null, session_name: null, is_published: false, created_at: '',
    theme: 'modern', access_mode: 'code', allow_downloads: true, sales_mode: 'shop' as const, free_downloads_default: 0,
    freed_at: null, freed_by: null, section_count: 0, photo_count: 0, video_count: 0, code_count: 0,
  }))
}

describe('TopBar search panel scrolling', () => {
  test('the highlighted row is kept in view: Down to the last result scrolls to it, wrapping to the first scrolls back', async () => {
    thirteen()
    // Layout of the panel: 240 px visible at y = 100, group labels 24 px, rows 36 px, 6 px padding.
    const LABEL = 24
    const ROW = 36
    const PAD = 6
    let panel: HTMLElement | null = null
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this === panel) return new DOMRect(0, 100, 340, 240)
      let y = 100 + PAD - (panel?.scrollTop ?? 0)
      for (const el of panel ? panel.querySelectorAll<HTMLElement>('.glabel, .row') : []) {
        const h = el.classList.contains('glabel') ? LABEL : ROW
        if (el === this) return new DOMRect(0, y, 328, h)
        y += h
      }
      return new DOMRect(0, 0, 0, 0)
    })
    const w = mount(TopBar, { attachTo: document.body })
    try {
      const field = w.find('[data-test="search"]')
      await field.trigger('focus')
      await field.setValue('lumière')
      panel = w.find('[data-test="search-panel"]').element as HTMLElement
      Object.defineProperty(panel, 'clientHeight', { value: 240 })
      panel.style.padding = `${PAD}px`
      expect(w.findAll('.row')).toHaveLength(13)
      const content = PAD + 3 * LABEL + 13 * ROW + PAD // 552 px
      const down = async (n: number) => {
        for (let i = 0; i < n; i++) await field.trigger('keydown', { key: 'ArrowDown' })
        await nextTick()
      }
      await down(5) // sixth session, bottom at 6 + 24 + 6 × 36 = 246: one row past the end
      expect(panel.scrollTop).toBe(PAD + LABEL + 6 * ROW + PAD - 240)
      await down(7) // the last delivery
      expect(w.find('.row.hi').text()).toContain('Lumière galerie z')
      expect(panel.scrollTop).toBe(content - 240)
      await down(1) // wraps to the first session: back to the top, with its group label
      expect(w.find('.row.hi').text()).toContain('Lumière 1')
      expect(panel.scrollTop).toBe(0)
      await field.trigger('keydown', { key: 'ArrowUp' }) // wraps to the last again
      await nextTick()
      expect(panel.scrollTop).toBe(content - 240)
      for (let i = 0; i < 6; i++) await field.trigger('keydown', { key: 'ArrowUp' })
      await nextTick() // the first client's row comes back into view at the top, with the label "Clients"
      expect(w.find('.row.hi').text()).toContain('Lumière client a')
      const label = PAD + LABEL + 6 * ROW
      expect(panel.scrollTop).toBe(label - PAD)
    } finally {
      w.unmount()
      rect.mockRestore()
    }
  })
})

describe('the frame keys while a dialog is open', () => {
  test('the search keys do nothing; the dialog takes Escape alone; once it closes they work again', async () => {
    thirteen()
    const nav = useNavigation()
    const w = mount(TopBar, { attachTo: document.body })
    const field = w.find('[data-test="search"]')
    await field.trigger('focus')
    await field.setValue('lumière')
    const closed = vi.fn()
    const dialog = mount(Modal, { props: { title: 'Dialogue', onClose: closed }, attachTo: document.body })
    const selected = useSessions().selectedId.value
    try {
      const key = (k: string) => {
        const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })
        field.element.dispatchEvent(ev)
        return ev.defaultPrevented
      }
      key('ArrowDown')
      await nextTick()
      expect(w.find('.row.hi').text()).toContain('Lumière 1')
      expect(key('Enter')).toBe(false)
      expect(useSessions().selectedId.value).toBe(selected)
      key('Escape')
      expect(nav.searchQuery.value).toBe('lumière')
      expect(closed).toHaveBeenCalledTimes(1)
      dialog.unmount()
      key('ArrowDown')
      await nextTick()
      expect(w.find('.row.hi').text()).toContain('Lumière 2')
      key('Escape')
      expect(nav.searchQuery.value).toBe('')
    } finally {
      if (dialog.vm) dialog.unmount()
      w.unmount()
    }
  })
})

describe('the results panel as an overlay', () => {
  test('while shown it holds the keys and Tab; Escape clears it, a second Escape gives the focus back to the control it came from', async () => {
    thirteen()
    const nav = useNavigation()
    const before = document.body.appendChild(Object.assign(document.createElement('button'), { textContent: 'avant' }))
    const w = mount(TopBar, { attachTo: document.body })
    const field = w.find('[data-test="search"]').element as HTMLInputElement
    try {
      before.focus()
      field.focus()
      expect(dialogOwnsKeys()).toBe(false)
      await w.find('[data-test="search"]').setValue('lumière')
      await nextTick()
      expect(w.find('[data-test="search-panel"]').exists()).toBe(true)
      expect(dialogOwnsKeys()).toBe(true)
      const press = (key: string, init: KeyboardEventInit = {}) => {
        const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
        field.dispatchEvent(ev)
        return ev
      }
      for (let i = 0; i < 12; i++) expect(press('Tab', { shiftKey: i % 2 === 1 }).defaultPrevented).toBe(true)
      expect(document.activeElement).toBe(field)
      press('Escape')
      await nextTick()
      expect(nav.searchQuery.value).toBe('')
      expect(dialogOwnsKeys()).toBe(false)
      expect(document.activeElement).toBe(field)
      press('Escape')
      expect(document.activeElement).toBe(before)
    } finally {
      w.unmount()
      before.remove()
    }
  })
})
