import { describe, expect, test, vi } from 'vitest'
import { SERVICE_UNREACHABLE } from '../../shell/api'
import { deferred, scriptedApi } from '../../cloud/testApi'
import { createOrdersStore } from './useOrders'

describe('orders', () => {
  test('normalised counts, other fields as received; the list carries its delivery', async () => {
    const s = scriptedApi({
      'GET /api/commerce/orders?deliveryId=a%2Fb': () => ({ status: 200, body: [{ id: 'o', amount_cents: '1250', status: 'chargeback', item_count: null }] }),
    })
    const store = createOrdersStore({ api: s.api, token: () => 'tok' })
    await store.fetchOrders('a/b')
    expect(store.orders.value).toEqual([{ id: 'o', amount_cents: 1250, status: 'chargeback', item_count: 0 }])
    expect(store.ordersFor.value).toBe('a/b')
  })

  test('a failed fetch for a second delivery keeps the first one\'s list; a late answer for an earlier one is dropped', async () => {
    const slow = deferred()
    const s = scriptedApi({
      'GET /api/commerce/orders?deliveryId=d1': () => ({ status: 200, body: [{ id: 'o1' }] }),
      'GET /api/commerce/orders?deliveryId=d2': () => ({ status: 500 }),
      'GET /api/commerce/orders?deliveryId=d3': () => slow.promise,
      'GET /api/commerce/orders?deliveryId=d4': () => ({ status: 200, body: [{ id: 'o4' }] }),
    })
    const store = createOrdersStore({ api: s.api, token: () => 'tok' })
    await store.fetchOrders('d1')
    await store.fetchOrders('d2')
    expect([store.orders.value.map((o) => o.id), store.ordersFor.value]).toEqual([['o1'], 'd1'])
    const late = store.fetchOrders('d3')
    await store.fetchOrders('d4')
    slow.resolve({ status: 200, body: [{ id: 'o3' }] })
    await late
    expect([store.orders.value.map((o) => o.id), store.ordersFor.value]).toEqual([['o4'], 'd4'])
    store.reset()
    expect([store.orders.value, store.ordersFor.value]).toEqual([[], null])
  })

  test('a refused detail answers null and changes nothing; a network failure reaches the caller', async () => {
    const s = scriptedApi({
      'GET /api/commerce/orders/o1': () => ({ status: 200, body: { id: 'o1', items: [{ id: 'i', line_total_cents: '5' }] } }),
      'GET /api/commerce/orders/o2': () => ({ status: 404, body: { error: 'Commande introuvable' } }),
      'GET /api/commerce/orders/o3': () => Promise.reject(new TypeError('réseau')),
    })
    const store = createOrdersStore({ api: s.api, token: () => 'tok' })
    expect((await store.fetchOrderDetail('o1'))?.items[0]).toEqual({ id: 'i', line_total_cents: '5' })
    expect(await store.fetchOrderDetail('o2')).toBeNull()
    expect(store.orders.value).toEqual([])
    await expect(store.fetchOrderDetail('o3')).rejects.toThrow(SERVICE_UNREACHABLE)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const broken = scriptedApi({ 'GET /api/commerce/orders?deliveryId=x': () => Promise.reject(new TypeError('coupé')) })
    await createOrdersStore({ api: broken.api, token: () => 'tok' }).fetchOrders('x')
    expect(log).toHaveBeenCalledWith('fetchOrders error:', expect.objectContaining({ message: SERVICE_UNREACHABLE, cause: expect.any(TypeError) }))
    log.mockRestore()
  })
})
