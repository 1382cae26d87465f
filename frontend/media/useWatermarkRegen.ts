// Regenerates one session's previews with the watermark saved in the profile:
// finds (or fetches) a source image for every item, rewrites the variants,
// then uploads the new web image and preview to every destination.
import { computed, shallowRef } from 'vue'
import * as destinationsModule from '../cloud/useDestinations'
import { NO_ACCOUNT } from '../cloud/useDestinations'
import { api, seg, type Api } from '../shell/api'
import { host, type Host } from '../shell/host'
import { arrayOf } from '../shell/listLoader'
import type { WatermarkConfig } from '../shell/records'
import { failureText } from '../shell/saving'
import { useAuth } from '../shell/useAuth'
import { useStorage } from '../shell/useStorage'
import { joinAccount } from '../shell/account'

/** A destination's configuration as the cloud commands take it. */
export type S3Config = Record<string, unknown>

export type RegenState = 'idle' | 'running' | 'done' | 'error'

export const SESSION_NOT_FOUND = 'Contenu de la séance introuvable'
export const REGEN_FAILED = 'Erreur lors de la régénération'
export const DESTINATIONS_UNAVAILABLE = 'Destinations indisponibles'

export interface RegenDeps {
  host: Host
  api: Api
  /** The profile's watermark settings exactly as saved (null: none). */
  watermark: () => WatermarkConfig | null
  cacheDir: () => Promise<string>
  resolveConfigs: () => Promise<S3Config[]>
  /** The signed-in account's prefix; null (or empty) while no account is known: nothing is sent then. */
  accountPrefix: () => Promise<string | null>
}

interface Item {
  id: string
  format: string
  version: number
}

function readItem(r: Record<string, unknown>): Item {
  const n = Number(r.version)
  return {
    id: String(r.id),
    format: r.format == null ? '' : String(r.format),
    version: r.version == null || !Number.isFinite(n) || n === 0 ? 1 : n,
  }
}

/** Object-key base of one item: "{prefix}/{id}/v{version}", no prefix part when empty. */
export function keyBase(prefix: string, id: string, version: number): string {
  return prefix === '' ? `${id}/v${version}` : `${prefix}/${id}/v${version}`
}

/** Files tried in a destination when nothing local can serve as the source. */
export function downloadVariants(format: string): string[] {
  const f = format.toLowerCase()
  return f === 'jpg' || f === 'jpeg' ? ['preview.jpg', `original.${f}`] : ['preview.jpg', 'original_jpg.jpg', `original.${f}`]
}

export function createWatermarkRegenStore(deps: RegenDeps) {
  const state = shallowRef<RegenState>('idle')
  const total = shallowRef(0)
  const processed = shallowRef(0)
  const uploaded = shallowRef(0)
  const skipped = shallowRef(0)
  const errorMessage = shallowRef<string | null>(null)
  const activeSessionId = shallowRef<string | null>(null)
  const uploadTotal = shallowRef(0)

  const busy = computed(() => state.value === 'running')
  const progress = computed(() => {
    const all = total.value + uploadTotal.value
    if (all <= 0) return 0
    return Math.min(100, Math.round(((processed.value + skipped.value + uploaded.value) / all) * 100))
  })
  const isConfigured = computed(() => {
    const wm = deps.watermark()
    return !!wm && wm.enabled === true && typeof wm.text === 'string' && wm.text.trim() !== ''
  })

  // Raised by every reset, so a run abandoned by a sign-out stops writing.
  let runId = 0
  const STALE = Symbol('stale')

  function reset(): void {
    runId++
    state.value = 'idle'
    total.value = 0
    processed.value = 0
    uploaded.value = 0
    skipped.value = 0
    uploadTotal.value = 0
    errorMessage.value = null
    activeSessionId.value = null
  }

  async function exists(path: string): Promise<boolean> {
    try {
      return (await deps.host.service<boolean>('fs.exists', { path })) === true
    } catch {
      return false
    }
  }

  async function findSource(item: Item, root: string, first: S3Config | undefined, prefix: string): Promise<boolean> {
    const dir = `${root}/${item.id}`
    for (const name of [`original.${item.format.toLowerCase()}`, 'original_jpg.jpg', 'preview.jpg']) {
      if (await exists(`${dir}/${name}`)) return true
    }
    if (!first) return false
    for (const variant of downloadVariants(item.format)) {
      try {
        await deps.host.invoke('download_from_s3', {
          uuid: item.id, variant, destDir: root, s3Config: first, accountPrefix: prefix, version: item.version,
        })
        return true
      } catch {
        // this file is not there: try the next one
      }
    }
    return false
  }

  async function regenerate(sessionId: string): Promise<void> {
    if (!deps.host.isDesktop || state.value === 'running') return
    reset()
    state.value = 'running'
    activeSessionId.value = sessionId
    const mine = runId
    const live = <T>(v: T): T => {
      if (mine !== runId) throw STALE
      return v
    }
    const offs: (() => void)[] = []
    try {
      const res = live(await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}`))
      if (!res.ok) throw new Error(SESSION_NOT_FOUND)
      const rows = arrayOf(live(await res.json().catch(() => null)), 'photos')
      if (!rows) throw new Error(SESSION_NOT_FOUND)
      const items = (rows as Record<string, unknown>[]).filter((r) => r && typeof r === 'object').map(readItem)
      total.value = items.length
      if (items.length === 0) {
        state.value = 'done'
        return
      }

      const watermark = deps.watermark() ?? null
      const root = await deps.cacheDir()
      const configs = await deps.resolveConfigs()
      const prefix = live(await deps.accountPrefix())
      // An empty prefix would name the whole bucket.
      if (!prefix) throw new Error(NO_ACCOUNT)

      const ids: string[] = []
      const keys: string[] = []
      for (const item of items) {
        if (!live(await findSource(item, root, configs[0], prefix))) {
          skipped.value++
          continue
        }
        ids.push(item.id)
        const base = keyBase(prefix, item.id, item.version)
        keys.push(`${base}/web.jpg`, `${base}/preview.jpg`)
      }
      if (ids.length === 0) {
        state.value = 'done'
        return
      }
      uploadTotal.value = keys.length * configs.length

      const wanted = new Set(ids)
      const counted = new Set<string>()
      offs.push(
        deps.host.listen('image-processed', (p) => {
          const uuid = (p as { uuid?: unknown } | null)?.uuid
          if (mine === runId && typeof uuid === 'string' && wanted.has(uuid) && !counted.has(uuid)) {
            counted.add(uuid)
            processed.value++
          }
        }),
        deps.host.listen('s3-repair-progress', (p) => {
          if (mine === runId && (p as { success?: unknown } | null)?.success === true) uploaded.value++
        }),
      )

      live(await deps.host.invoke('generate_variants', { uuids: ids, destDir: root, watermark }))
      processed.value = ids.length

      let sum = 0
      for (const config of configs) {
        const n = await deps.host.invoke<unknown>('repair_s3_sync', {
          missingFiles: keys, destDir: root, s3Config: config, accountPrefix: prefix,
        })
        live(n)
        sum += typeof n === 'number' && Number.isFinite(n) ? n : 0
      }
      uploaded.value = sum
      state.value = 'done'
    } catch (e) {
      if (e === STALE || mine !== runId) return
      errorMessage.value = failureText(e, REGEN_FAILED)
      state.value = 'error'
    } finally {
      for (const off of offs) off()
    }
  }

  return {
    state, total, processed, uploaded, skipped, errorMessage, activeSessionId,
    busy, progress, isConfigured, regenerate, reset,
  }
}

export type WatermarkRegenStore = ReturnType<typeof createWatermarkRegenStore>

type Loose = Record<string, unknown>

// The destinations store is built on first use, and its configuration and
// prefix helpers are taken when it has them.
async function destinationsStore(): Promise<Loose> {
  const mod = destinationsModule as unknown as Loose
  const use = mod.useDestinations
  if (typeof use !== 'function') throw new Error(DESTINATIONS_UNAVAILABLE)
  return (use as () => Loose)()
}

async function readMember<T>(name: string): Promise<T> {
  const store = await destinationsStore()
  const member = store[name]
  if (typeof member === 'function') return (await (member as () => Promise<T> | T)()) as T
  if (member && typeof member === 'object' && 'value' in member) return (member as { value: T }).value
  if (member !== undefined) return member as T
  throw new Error(DESTINATIONS_UNAVAILABLE)
}

export function defaultRegenDeps(): RegenDeps {
  return {
    host: host(),
    api: api(),
    watermark: () => useAuth().user.value?.watermark_config ?? null,
    cacheDir: () => useStorage().cacheDir(),
    resolveConfigs: () => readMember<S3Config[]>('resolveConfigs'),
    accountPrefix: async () => {
      const p = await readMember<unknown>('readyAccountPrefix')
      return typeof p === 'string' ? p : null
    },
  }
}

let instance: WatermarkRegenStore | null = null
export const useWatermarkRegen = (): WatermarkRegenStore => (instance ??= createWatermarkRegenStore(defaultRegenDeps()))

joinAccount({ name: 'watermarkRegen', reset: { order: 150, store: useWatermarkRegen } })
