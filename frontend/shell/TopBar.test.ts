import { mount } from '@vue/test-utils'
import { describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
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
