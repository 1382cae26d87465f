// The product catalogue (the least form: a list emptied at sign-out).
import { shallowRef } from 'vue'

export function createProductsStore() {
  const products = shallowRef<Record<string, unknown>[]>([])
  const reset = () => void (products.value = [])
  return { products, reset }
}

export type ProductsStore = ReturnType<typeof createProductsStore>
let instance: ProductsStore | null = null
export const useProducts = (): ProductsStore => (instance ??= createProductsStore())
