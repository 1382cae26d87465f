// The account registry as the frame fills it: who is emptied at sign-out and
// loaded after a sign-in, in which order, and that no store is left out.
import { describe, expect, test, vi } from 'vitest'
import './App.vue'
import { useBackups } from '../cloud/useBackups'
import { useDestinations } from '../cloud/useDestinations'
import { useStorageActions } from '../cloud/useStorageActions'
import { useImport } from '../media/useImport'
import { useVideoJobs } from '../media/useVideoJobs'
import { useWatermarkRegen } from '../media/useWatermarkRegen'
import { useClients } from '../screens/clients/useClients'
import { useDeliveries } from '../screens/deliveries/useDeliveries'
import { useOrders } from '../screens/deliveries/useOrders'
import { usePhotoLookup } from '../screens/deliveries/usePhotoLookup'
import { useCovers } from '../screens/library/useCovers'
import { usePhotos } from '../screens/library/usePhotos'
import { useSessionMenu } from '../screens/library/useSessionMenu'
import { useConnect } from '../screens/settings/useConnect'
import { useProducts } from '../screens/settings/useProducts'
import { useSite } from '../screens/site/useSite'
import { accountLoads, accountResets, joinAccount, loadAccount, type Resettable } from './account'
import { useAuth } from './useAuth'
import { useNavigation } from './useNavigation'
import { useSessions } from './useSessions'
import { useStorage } from './useStorage'

// The sign-out empties the account's lists first, in this order, and shows
// the library last; what else an account leaves in memory goes in between.
const SIGN_OUT_LISTS = ['sessions', 'clients', 'destinations', 'deliveries', 'orders', 'products', 'site']
const SIGN_OUT = [
  ...SIGN_OUT_LISTS,
  'covers', 'photos', 'sessionMenu', 'backups', 'storageActions', 'import', 'videoJobs', 'watermarkRegen',
  'connect', 'photoLookup',
  'navigation',
]
// With a token, all at once: the user, the sessions and then their covers,
// the destinations, the library folder, the clients and every delivery.
const SIGN_IN = [
  ['user', undefined], ['sessions', undefined], ['destinations', undefined], ['storage', undefined],
  ['clients', undefined], ['deliveries', undefined], ['covers', 'sessions'],
]

const STORES: Record<string, () => Resettable> = {
  sessions: useSessions, clients: useClients, destinations: useDestinations, deliveries: useDeliveries,
  orders: useOrders, products: useProducts, site: useSite, covers: useCovers, sessionMenu: useSessionMenu,
  backups: useBackups, storageActions: useStorageActions, import: useImport, videoJobs: useVideoJobs,
  watermarkRegen: useWatermarkRegen, connect: useConnect, photoLookup: usePhotoLookup, navigation: useNavigation,
}

describe('account registry', () => {
  test('the sign-out resets every account store, the lists first and the view last', () => {
    const names = accountResets().map((r) => r.name)
    expect(names).toEqual(SIGN_OUT)
    expect(names.slice(0, SIGN_OUT_LISTS.length)).toEqual(SIGN_OUT_LISTS)
    for (const r of accountResets()) {
      if (r.name in STORES) expect(r.store(), r.name).toBe(STORES[r.name]())
    }
  })

  test('the media store forgets the whole account at sign-out', () => {
    const forget = vi.spyOn(usePhotos(), 'forgetAccount')
    accountResets().find((r) => r.name === 'photos')!.store().reset()
    expect(forget).toHaveBeenCalledOnce()
    forget.mockRestore()
  })

  test('a sign-in starts the loads in order, the covers once the sessions are in', async () => {
    expect(accountLoads().map((l) => [l.name, l.after])).toEqual(SIGN_IN)
    const calls: string[] = []
    const spies = [
      vi.spyOn(useAuth(), 'fetchUser').mockImplementation(async () => void calls.push('user')),
      vi.spyOn(useSessions(), 'fetchSessions').mockImplementation(async () => void calls.push('sessions')),
      vi.spyOn(useCovers(), 'fetchCovers').mockImplementation(async (n) => void calls.push(`covers ${n}`)),
      vi.spyOn(useDestinations(), 'init').mockImplementation(async () => void calls.push('destinations')),
      vi.spyOn(useStorage(), 'load').mockImplementation(async () => void calls.push('storage')),
      vi.spyOn(useClients(), 'fetchClients').mockImplementation(async () => void calls.push('clients')),
      vi.spyOn(useDeliveries(), 'fetchAll').mockImplementation(async () => void calls.push('deliveries')),
    ]
    await loadAccount()
    expect(calls).toEqual(['user', 'sessions', 'destinations', 'storage', 'clients', 'deliveries', 'covers 4'])
    for (const s of spies) s.mockRestore()
  })

  test('every store that resets joins the account', () => {
    const sources = import.meta.glob<string>(['../{shell,cloud,media}/**/*.ts', '../screens/**/*.ts', '!**/*.test.ts'], {
      query: '?raw', import: 'default', eager: true,
    })
    const resetting = Object.entries(sources)
      .filter(([, text]) => /\blet instance\b/.test(text) && /function reset\(|\breset: |[{,]\s*reset\s*[,}]/.test(text))
      .map(([path]) => path)
    expect(resetting).toHaveLength(SIGN_OUT.length)
    for (const path of resetting) expect(sources[path], path).toMatch(/joinAccount\(\{\s*name: '\w+',\s*reset:/)
  })

  test('joining again under a name replaces the entry in its place', () => {
    const before = accountResets().map((r) => r.name)
    joinAccount({ name: 'clients', reset: { order: 20, store: useClients } })
    expect(accountResets().map((r) => r.name)).toEqual(before)
  })
})
