// The photographer's web site (the least the frame needs: the published flag).
import { shallowRef } from 'vue'

export function createSiteStore() {
  const isPublished = shallowRef(false)
  const reset = () => void (isPublished.value = false)
  return { isPublished, reset }
}

export type SiteStore = ReturnType<typeof createSiteStore>
let instance: SiteStore | null = null
export const useSite = (): SiteStore => (instance ??= createSiteStore())
