// Every end of a sign-in (user menu, a refused token, 401/403 on the user
// read) empties the same stores, so nothing of one account is shown to the next.
import { useBackups } from '../cloud/useBackups'
import { useDestinations } from '../cloud/useDestinations'
import { useStorageActions } from '../cloud/useStorageActions'
import { useImport } from '../media/useImport'
import { useVideoJobs } from '../media/useVideoJobs'
import { useWatermarkRegen } from '../media/useWatermarkRegen'
import { useClients } from '../screens/clients/useClients'
import { useDeliveries } from '../screens/deliveries/useDeliveries'
import { useOrders } from '../screens/deliveries/useOrders'
import { useCovers } from '../screens/library/useCovers'
import { usePhotos } from '../screens/library/usePhotos'
import { useSessionMenu } from '../screens/library/useSessionMenu'
import { useSite } from '../screens/site/useSite'
import { useConnect } from '../screens/settings/useConnect'
import { useProducts } from '../screens/settings/useProducts'
import { usePhotoLookup } from '../screens/deliveries/usePhotoLookup'
import { useNavigation } from './useNavigation'
import { useSessions } from './useSessions'

export interface Resettable {
  reset(): void
}

/** The stores emptied at sign-out, in this order. */
export function accountStores(): Resettable[] {
  return [
    useSessions(), useClients(), useDestinations(), useDeliveries(), useOrders(), useProducts(), useSite(),
    useCovers(), { reset: () => usePhotos().forgetAccount() }, useSessionMenu(), useBackups(), useStorageActions(), useImport(), useVideoJobs(), useWatermarkRegen(),
    useConnect(), usePhotoLookup(),
    useNavigation(),
  ]
}

export function resetAccountStores(stores: Resettable[] = accountStores()): void {
  for (const s of stores) {
    try {
      s.reset()
    } catch (e) {
      console.error('reset error:', e)
    }
  }
}
