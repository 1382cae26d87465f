import { describe, expect, test } from 'vitest'
import { accountStores } from '../../shell/account'
import { useConnect } from '../settings/useConnect'
import { useProducts } from '../settings/useProducts'
import { useDeliveries } from './useDeliveries'
import { useOrders } from './useOrders'
import { usePhotoLookup } from './usePhotoLookup'

describe('sign-out', () => {
  test('empties the deliveries, orders, products, payment status and photo lookup stores too', () => {
    const stores = accountStores()
    for (const s of [useDeliveries(), useOrders(), useProducts(), useConnect(), usePhotoLookup()]) expect(stores).toContain(s)
  })
})
