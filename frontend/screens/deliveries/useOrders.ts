// Orders placed from one delivery, and the lines of one order (read only).
// The list keeps its latest request's answer and carries the delivery it
// was fetched for, so a page shows only its own delivery's orders.
import { shallowRef } from 'vue'
import { api, seg, type Api } from '../../shell/api'
import { arrayOf } from '../../shell/listLoader'
import { readCount } from '../../shell/read'
import type { Order, OrderDetail } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { joinAccount } from '../../shell/account'

export function normalizeOrder(raw: Record<string, unknown>): Order {
  return { ...(raw as unknown as Order), amount_cents: readCount(raw.amount_cents), item_count: readCount(raw.item_count) }
}

export function createOrdersStore(deps: { api: Api; token: () => string | null }) {
  const orders = shallowRef<Order[]>([])
  const ordersFor = shallowRef<string | null>(null)
  let generation = 0

  async function fetchOrders(deliveryId: string): Promise<void> {
    const mine = ++generation
    const tok = deps.token() || null
    try {
      const res = await deps.api.apiFetch(`/api/commerce/orders?deliveryId=${encodeURIComponent(deliveryId)}`)
      if (mine !== generation || deps.api.tokenOf(res) !== tok || (deps.token() || null) !== tok || !res.ok) return
      const rows = arrayOf(await res.json(), 'orders')
      if (mine !== generation) return
      if (!rows) throw new Error('réponse inattendue')
      orders.value = (rows as Record<string, unknown>[]).map(normalizeOrder)
      ordersFor.value = deliveryId
    } catch (e) {
      console.error('fetchOrders error:', e)
    }
  }

  /** The order with its lines, or null when refused; the state is not touched. */
  async function fetchOrderDetail(orderId: string): Promise<OrderDetail | null> {
    const res = await deps.api.apiFetch(`/api/commerce/orders/${seg(orderId)}`)
    if (!res.ok) return null
    return (await res.json()) as OrderDetail
  }

  function reset(): void {
    generation++
    orders.value = []
    ordersFor.value = null
  }

  return { orders, ordersFor, fetchOrders, fetchOrderDetail, reset }
}

export type OrdersStore = ReturnType<typeof createOrdersStore>
let instance: OrdersStore | null = null
export const useOrders = (): OrdersStore =>
  (instance ??= createOrdersStore({ api: api(), token: () => tokenSlot().current() }))

joinAccount({ name: 'orders', reset: { order: 50, store: useOrders } })
