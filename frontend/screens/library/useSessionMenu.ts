// The session context menu: which session, and where the pointer was.
import { shallowRef } from 'vue'
import type { Session } from '../../shell/records'

export interface SessionMenu {
  session: Session
  x: number
  y: number
}

export function createSessionMenuStore() {
  const menu = shallowRef<SessionMenu | null>(null)
  function openMenu(session: Session, ev: MouseEvent): void {
    ev.preventDefault()
    ev.stopPropagation()
    menu.value = { session, x: ev.clientX, y: ev.clientY }
  }
  const closeMenu = () => void (menu.value = null)
  return { menu, openMenu, closeMenu, reset: closeMenu }
}

export type SessionMenuStore = ReturnType<typeof createSessionMenuStore>
let instance: SessionMenuStore | null = null
export const useSessionMenu = (): SessionMenuStore => (instance ??= createSessionMenuStore())
