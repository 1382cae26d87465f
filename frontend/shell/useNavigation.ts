// Where the interface is: the view, the open delivery and the other
// cross-screen state. Screens move between each other only through these.
import { shallowRef } from 'vue'
import { joinAccount } from './account'

export type View = 'library' | 'deliveries' | 'clients' | 'settings' | 'site'

export function createNavigationStore() {
  const view = shallowRef<View | string>('library')
  const newSessionOpen = shallowRef(false)
  const searchQuery = shallowRef('')
  const searchFocusTick = shallowRef(0)
  const openDeliveryId = shallowRef<string | null>(null)
  const deliveriesSessionId = shallowRef<string | null>(null)
  const backupCenterOpen = shallowRef(false)
  const highlightClientId = shallowRef<string | null>(null)

  function go(next: View | string): void {
    view.value = next
    openDeliveryId.value = null
    deliveriesSessionId.value = null
  }
  function openSessionDeliveries(sessionId: string): void {
    view.value = 'deliveries'
    openDeliveryId.value = null
    deliveriesSessionId.value = sessionId
  }
  function openNewSession(): void {
    view.value = 'library'
    openDeliveryId.value = null
    newSessionOpen.value = true
  }
  const closeNewSession = () => void (newSessionOpen.value = false)
  const focusSearch = () => void searchFocusTick.value++
  const openDelivery = (id: string) => void (openDeliveryId.value = id)
  const closeDelivery = () => void (openDeliveryId.value = null)
  const openBackupCenter = () => void (backupCenterOpen.value = true)
  const closeBackupCenter = () => void (backupCenterOpen.value = false)
  function openClient(id: string): void {
    go('clients')
    highlightClientId.value = id
  }
  const clearClientHighlight = () => void (highlightClientId.value = null)

  /** Back to the first screen, nothing open (every end of a sign-in). */
  function reset(): void {
    go('library')
    newSessionOpen.value = false
    backupCenterOpen.value = false
    searchQuery.value = ''
    highlightClientId.value = null
  }

  return {
    view, newSessionOpen, searchQuery, searchFocusTick, openDeliveryId, deliveriesSessionId, backupCenterOpen,
    highlightClientId, go, openSessionDeliveries, openNewSession, closeNewSession, focusSearch, openDelivery,
    closeDelivery, openBackupCenter, closeBackupCenter, openClient, clearClientHighlight, reset,
  }
}

export type NavigationStore = ReturnType<typeof createNavigationStore>
let instance: NavigationStore | null = null
export const useNavigation = (): NavigationStore => (instance ??= createNavigationStore())

// Last of the sign-out: the next account starts on the library.
joinAccount({ name: 'navigation', reset: { order: 1000, store: useNavigation } })
