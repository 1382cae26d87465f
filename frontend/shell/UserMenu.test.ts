import { mount } from '@vue/test-utils'
import { describe, expect, test } from 'vitest'
import { nextTick } from 'vue'
import { setHost } from './host'
import { createFakeHost } from './host-fake'
import { createTokenSlot, setTokenSlot } from './token'
import { setSignOutHook, useAuth } from './useAuth'
import { useNavigation } from './useNavigation'
import UserMenu from './UserMenu.vue'
import { resetAccountStores } from './account'
import { useSessions } from './useSessions'

describe('UserMenu', () => {
  test('"Mon compte" without a user; Escape and an outside press close; settings; sign-out resets and drops the token', async () => {
    setHost(createFakeHost({ isDesktop: false }))
    setTokenSlot(createTokenSlot({ read: async () => null, write: async () => {}, remove: async () => {} }))
    setSignOutHook(() => resetAccountStores())
    const auth = useAuth()
    auth.setToken('t')
    const w = mount(UserMenu, { attachTo: document.body })
    expect(w.find('[data-test="avatar"]').text()).toBe('?')
    await w.find('[data-test="avatar"]').trigger('click')
    expect(w.find('[data-test="user-name"]').text()).toBe('Mon compte')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(w.find('[data-test="user-menu"]').exists()).toBe(false)
    await w.find('[data-test="avatar"]').trigger('click')
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await nextTick()
    expect(w.find('[data-test="user-menu"]').exists()).toBe(false)

    await w.find('[data-test="avatar"]').trigger('click')
    await w.findAll('[role="menuitem"]')[0].trigger('click')
    expect(useNavigation().view.value).toBe('settings')
    useSessions().sessions.value = [{ id: 's' } as never]
    await w.find('[data-test="avatar"]').trigger('click')
    await w.find('[data-test="sign-out"]').trigger('click')
    expect(useNavigation().view.value).toBe('library')
    expect(useSessions().sessions.value).toEqual([])
    expect(auth.isLoggedIn.value).toBe(false)
    expect(w.find('[data-test="user-menu"]').exists()).toBe(false)
    w.unmount()
  })
})
