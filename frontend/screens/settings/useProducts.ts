// The product catalogue: the list in the web service's order, and its
// create, update and delete operations.
import { api, readError, seg, type Api } from '../../shell/api'
import { arrayOf, createListLoader } from '../../shell/listLoader'
import { isSet, readCount, readNumber } from '../../shell/read'
import type { Product, ProductCreateBody, ProductType, ProductUpdateBody } from '../../shell/records'
import { tokenSlot } from '../../shell/token'
import { joinAccount } from '../../shell/account'

export interface ProductTypeInfo {
  key: ProductType
  /** Label in the form. */
  label: string
  hint: string
}

/** The five product types, in the form's order. */
export const PRODUCT_TYPES: readonly ProductTypeInfo[] = Object.freeze([
  { key: 'digital_unit', label: "Photo à l'unité", hint: 'Le client paie chaque photo numérique séparément.' },
  { key: 'digital_pack', label: 'Pack de photos', hint: 'Un lot de N photos numériques à tarif dégressif.' },
  { key: 'digital_full', label: 'Galerie complète', hint: 'Toutes les photos en numérique pour un prix unique.' },
  { key: 'print', label: 'Tirage', hint: 'Un produit physique (tirage papier) commandé à la photo.' },
  { key: 'mecene', label: 'Mécène', hint: 'Un mécène paie une fois pour offrir toute la livraison : les photos deviennent gratuites pour tous.' },
])

/** The label a product gets when none is typed. */
export function defaultProductLabel(type: string, packSize?: number | null): string {
  switch (type) {
    case 'digital_pack':
      return `Pack de ${packSize || 0} photos`
    case 'digital_full':
      return 'Galerie complète'
    case 'print':
      return 'Tirage'
    case 'mecene':
      return 'Offrir la galerie'
    default:
      return "Photo à l'unité"
  }
}

export function normalizeProduct(raw: Record<string, unknown>): Product {
  return {
    ...(raw as unknown as Product),
    default_price_cents: readCount(raw.default_price_cents),
    pack_size: readNumber(raw.pack_size),
    default_on: isSet(raw.default_on),
    is_hd_unit: isSet(raw.is_hd_unit),
    active: isSet(raw.active),
    sort_order: readCount(raw.sort_order),
  }
}

export function createProductsStore(deps: { api: Api; token: () => string | null }) {
  const list = createListLoader<Product>(deps.api, deps.token, '/api/products', 'fetchProducts', (raw) => {
    const rows = arrayOf(raw, 'products')
    return rows && (rows as Record<string, unknown>[]).map(normalizeProduct)
  })

  async function send(path: string, method: string, body: unknown, fallback: string): Promise<void> {
    const res = await deps.api.apiFetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) })
    if (!res.ok) throw new Error(await readError(res, fallback))
  }

  async function createProduct(body: ProductCreateBody): Promise<void> {
    await send('/api/products', 'POST', body, 'Produit impossible à créer')
    await list.load()
  }

  async function updateProduct(id: string, body: ProductUpdateBody): Promise<void> {
    await send(`/api/products/${seg(id)}`, 'PUT', body, 'Modification impossible')
    await list.load()
  }

  async function removeProduct(id: string): Promise<void> {
    await send(`/api/products/${seg(id)}`, 'DELETE', undefined, 'Suppression impossible')
    list.items.value = list.items.value.filter((p) => p.id !== id)
  }

  return {
    products: list.items, loaded: list.loaded, loading: list.loading, fetchProducts: list.load,
    createProduct, updateProduct, removeProduct, reset: list.reset,
  }
}

export type ProductsStore = ReturnType<typeof createProductsStore>
let instance: ProductsStore | null = null
export const useProducts = (): ProductsStore =>
  (instance ??= createProductsStore({ api: api(), token: () => tokenSlot().current() }))

joinAccount({ name: 'products', reset: { order: 60, store: useProducts } })
