// The session context menu (which session, where the pointer was) and the
// five action targets the menu and the library's buttons set. The store only
// holds them: SessionActions watches the targets and opens the dialogs, and
// each dialog sets its own target back to null when it closes.
import { shallowRef } from 'vue'
import type { Session } from '../../shell/records'
import { joinAccount } from '../../shell/account'

export interface SessionMenu {
  /** The session as it was when the menu opened (a snapshot). */
  session: Session
  x: number
  y: number
}

export function createSessionMenuStore() {
  const menu = shallowRef<SessionMenu | null>(null)
  const renameTarget = shallowRef<Session | null>(null)
  const protectTarget = shallowRef<Session | null>(null)
  const storageTarget = shallowRef<Session | null>(null)
  const watermarkTarget = shallowRef<Session | null>(null)
  const deleteTarget = shallowRef<Session | null>(null)

  function openMenu(session: Session, ev: MouseEvent): void {
    ev.preventDefault()
    ev.stopPropagation()
    menu.value = { session: { ...session }, x: ev.clientX, y: ev.clientY }
  }
  const closeMenu = () => void (menu.value = null)

  const starter = (target: typeof renameTarget) => (session: Session) => {
    closeMenu()
    target.value = session
  }

  /** Sign-out: no menu, and no dialog of one account reopens for the next. */
  function reset(): void {
    closeMenu()
    renameTarget.value = null
    protectTarget.value = null
    storageTarget.value = null
    watermarkTarget.value = null
    deleteTarget.value = null
  }

  return {
    menu, renameTarget, protectTarget, storageTarget, watermarkTarget, deleteTarget,
    openMenu, closeMenu,
    startRename: starter(renameTarget),
    startProtect: starter(protectTarget),
    startStorage: starter(storageTarget),
    startWatermark: starter(watermarkTarget),
    startDelete: starter(deleteTarget),
    reset,
  }
}

export type SessionMenuStore = ReturnType<typeof createSessionMenuStore>
let instance: SessionMenuStore | null = null
export const useSessionMenu = (): SessionMenuStore => (instance ??= createSessionMenuStore())

joinAccount({ name: 'sessionMenu', reset: { order: 100, store: useSessionMenu } })
