// Which destination dialog the frame shows: the storage choice, then the
// form of one's own storage. Opened from the sidebar's storage footer while
// the account has no destination.
import { shallowRef } from 'vue'

export type DestinationDialog = 'choice' | 'form' | null
export const destinationDialog = shallowRef<DestinationDialog>(null)
export const openAddDestination = () => void (destinationDialog.value = 'choice')
export const closeDestinationDialog = () => void (destinationDialog.value = null)
