// The local media library's root folder: the user's choice kept in the store
// file under `localDestination`, else the default answered by get_cache_dir.
import { shallowRef } from 'vue'
import { host, type Host } from './host'
import { joinAccount } from './account'

export const LOCAL_DESTINATION_KEY = 'localDestination'

export interface StorageDeps {
  host: Host
}

export function createStorageStore({ host: h }: StorageDeps) {
  const localDir = shallowRef<string | null>(null)
  const defaultDir = shallowRef<string | null>(null)
  const loaded = shallowRef(false)
  const isDesktop = h.isDesktop
  let asking: Promise<string> | null = null

  async function askDefault(): Promise<string> {
    asking ??= h.invoke<string>('get_cache_dir').finally(() => (asking = null))
    const dir = await asking
    defaultDir.value = dir
    return dir
  }

  async function load(): Promise<void> {
    if (!isDesktop) {
      loaded.value = true
      return
    }
    try {
      await askDefault()
      const stored = await h.service<unknown>('store.get', { key: LOCAL_DESTINATION_KEY })
      localDir.value = typeof stored === 'string' && stored !== '' ? stored : null
    } catch (e) {
      console.error('useStorage load error:', e)
    } finally {
      loaded.value = true
    }
  }

  async function cacheDir(): Promise<string> {
    if (!isDesktop) return ''
    if (localDir.value) return localDir.value
    if (defaultDir.value) return defaultDir.value
    return askDefault()
  }

  async function setLocalDir(dir: string | null): Promise<void> {
    localDir.value = dir
    if (!isDesktop) return
    if (dir === null) await h.service('store.delete', { key: LOCAL_DESTINATION_KEY })
    else await h.service('store.set', { key: LOCAL_DESTINATION_KEY, value: dir })
    await h.service('store.save', {})
  }

  async function pickLocalDir(): Promise<string | null> {
    if (!isDesktop) return null
    const picked = await h.service<string[] | string | null>('dialog.open', { directory: true, multiple: false })
    if (Array.isArray(picked)) return picked[0] ?? null
    return typeof picked === 'string' ? picked : null
  }

  return { localDir, defaultDir, loaded, isDesktop, load, cacheDir, setLocalDir, pickLocalDir }
}

export type StorageStore = ReturnType<typeof createStorageStore>

let instance: StorageStore | null = null
export const useStorage = (): StorageStore => (instance ??= createStorageStore({ host: host() }))

joinAccount({ name: 'storage', load: { order: 40, run: () => useStorage().load() } })
