// The open session's media (the least the frame needs: the photo in focus).
import { shallowRef } from 'vue'

export function createPhotosStore() {
  const focusPhoto = shallowRef<Record<string, unknown> | null>(null)
  const reset = () => void (focusPhoto.value = null)
  return { focusPhoto, reset }
}

export type PhotosStore = ReturnType<typeof createPhotosStore>
let instance: PhotosStore | null = null
export const usePhotos = (): PhotosStore => (instance ??= createPhotosStore())
