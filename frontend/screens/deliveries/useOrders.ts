// Orders of the deliveries (the least form: a list emptied at sign-out).
import { shallowRef } from 'vue'

export function createOrdersStore() {
  const orders = shallowRef<Record<string, unknown>[]>([])
  const reset = () => void (orders.value = [])
  return { orders, reset }
}

export type OrdersStore = ReturnType<typeof createOrdersStore>
let instance: OrdersStore | null = null
export const useOrders = (): OrdersStore => (instance ??= createOrdersStore())
