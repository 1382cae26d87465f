// All the account's deliveries (the least the frame needs: the list).
import { api, type Api } from '../../shell/api'
import { arrayOf, createListLoader } from '../../shell/listLoader'
import type { Delivery } from '../../shell/records'
import { tokenSlot } from '../../shell/token'

const flag = (v: unknown) => v === true || v === 1 || v === 'true' || v === '1'

export function createDeliveriesStore(deps: { api: Api; token: () => string | null }) {
  const list = createListLoader<Delivery>(deps.api, deps.token, '/api/deliveries', 'fetchAll deliveries', (raw) => {
    const rows = arrayOf(raw, 'deliveries')
    return rows && (rows as Record<string, unknown>[]).map((r) => ({
      ...(r as unknown as Delivery),
      id: String(r.id),
      session_id: r.session_id == null ? null : String(r.session_id),
      session_name: typeof r.session_name === 'string' ? r.session_name : null,
      is_published: flag(r.is_published),
    }))
  })
  return { allDeliveries: list.items, loading: list.loading, loaded: list.loaded, fetchAll: list.load, reset: list.reset }
}

export type DeliveriesStore = ReturnType<typeof createDeliveriesStore>
let instance: DeliveriesStore | null = null
export const useDeliveries = (): DeliveriesStore =>
  (instance ??= createDeliveriesStore({ api: api(), token: () => tokenSlot().current() }))
