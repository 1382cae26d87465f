// One session's storage actions: free the local originals once every
// destination is proven to hold the whole session, fetch the originals back,
// verify what each destination holds, and repair a destination from the
// local copies.
import { shallowRef, type Ref } from 'vue'
import { api, type Api } from '../shell/api'
import { host, type Host } from '../shell/host'
import type { LocalState, SessionPatchBody } from '../shell/records'
import { useSessions } from '../shell/useSessions'
import { useStorage } from '../shell/useStorage'
import { fetchSessionItems, toBackupImage, toImageInfo, versionOf } from './mediaRecords'
import { NO_ACCOUNT, useDestinations, type S3Config } from './useDestinations'
import { joinAccount } from '../shell/account'

export interface DestValidationResult {
  destId: string
  bucket: string
  totalExpected: number
  totalFound: number
  missingFiles: string[]
  extraFiles: string[]
  error: string | null
}

export interface ValidationReport {
  destinations: DestValidationResult[]
  [key: string]: unknown
}

export interface DestBackupResult {
  bucket: string
  validated: number
  total: number
  missingKeys?: string[]
  error: string | null
}

export interface BackupAnalysis {
  buckets: { bucket: string; bytes: number; objects: number; reachable: boolean; error: string | null }[]
  sessions: { sessionId: string; dests: DestBackupResult[] }[]
}

export type FlushLevel = 'originals' | 'originals+previews' | 'all'

export const NO_DESTINATION_FLUSH =
  'Aucune destination cloud configurée — la séance n’a pas de copie de sauvegarde, l’espace local est conservé.'
export const NO_DESTINATION = 'Aucune destination cloud configurée'
export const VALIDATE_DESKTOP_ONLY = 'Validation disponible uniquement dans l’app desktop'
export const DESTINATION_NOT_FOUND = 'Destination introuvable'
export const NOTHING_VERIFIABLE = 'aucune destination vérifiable'
export const flushRefused = (why: string) =>
  `Espace local conservé : la sauvegarde cloud n’est pas complète (${why}). Utilisez « Vérifier la sauvegarde » puis « Réparer », et réessayez.`
export const unreachable = (name: string) => `« ${name} » est injoignable`
export const notYetBackedUp = (count: number, name: string) => `${count} élément(s) pas encore sauvegardé(s) sur « ${name} »`
export const downloadFailed = (count: number) =>
  `${count} fichier(s) n’ont pas pu être retéléchargés — la séance est partiellement en local. Réessayez plus tard.`

export interface StorageActionsDeps {
  api: Api
  host: Host
  destinations: {
    resolveConfigs(): Promise<S3Config[]>
    readyAccountPrefix(): Promise<string | null>
    destinationName(idOrBucket: string, fallback?: string): string
    destinationCount: Readonly<Ref<number>>
  }
  cacheDir(): Promise<string>
  updateSession(id: string, patch: SessionPatchBody): Promise<void>
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

export function createStorageActions(deps: StorageActionsDeps) {
  const { host: h, destinations: d } = deps
  const isDesktop = h.isDesktop
  const busy = shallowRef(false)
  const report = shallowRef<ValidationReport | null>(null)

  async function prefix(): Promise<string> {
    const p = await d.readyAccountPrefix()
    if (p === null) throw new Error(NO_ACCOUNT)
    return p
  }

  async function guarded<T>(work: () => Promise<T>): Promise<T> {
    busy.value = true
    try {
      return await work()
    } finally {
      busy.value = false
    }
  }

  const setLocalState = (sessionId: string, state: LocalState) => deps.updateSession(sessionId, { localState: state })

  /**
   * Why the analysis does not prove every destination holds the session,
   * or null when it does. A destination the answer says nothing about is
   * unproven too, as is an answer with no result at all.
   */
  function refusal(configs: S3Config[], results: DestBackupResult[]): string | null {
    if (results.length === 0) return NOTHING_VERIFIABLE
    for (let i = 0; i < configs.length; i++) {
      const r = results[i]
      const c = configs[i]
      const name = d.destinationName(c.destId ?? r?.bucket ?? c.bucket, r?.bucket ?? c.bucket)
      if (!r || (r.error !== null && r.error !== undefined)) return unreachable(name)
      const validated = num(r.validated)
      const total = num(r.total)
      if (!(validated >= total)) return notYetBackedUp(total - validated, name)
    }
    return null
  }

  async function flushLocal(sessionId: string, level: FlushLevel | string): Promise<number> {
    if (!isDesktop) return 0
    return guarded(async () => {
      const items = await fetchSessionItems(deps.api, sessionId)
      if (items.length === 0) return 0
      const configs = await d.resolveConfigs()
      if (configs.length === 0) throw new Error(NO_DESTINATION_FLUSH)
      const accountPrefix = await prefix()
      const analysis = await h.invoke<BackupAnalysis>('analyze_backups', {
        sessions: [{ id: sessionId, images: items.map(toBackupImage) }],
        s3Configs: configs,
        accountPrefix,
      })
      const mine = analysis?.sessions?.find((s) => s.sessionId === sessionId)
      const why = refusal(configs, Array.isArray(mine?.dests) ? mine!.dests : [])
      if (why !== null) throw new Error(flushRefused(why))
      const freed = await h.invoke<number>('flush_local_storage', {
        destDir: await deps.cacheDir(),
        level,
        uuids: items.map((i) => String(i.id)),
      })
      await setLocalState(sessionId, 'cloud')
      return num(freed)
    })
  }

  async function validate(sessionId: string): Promise<ValidationReport> {
    if (!isDesktop) throw new Error(VALIDATE_DESKTOP_ONLY)
    return guarded(async () => {
      const items = await fetchSessionItems(deps.api, sessionId)
      const s3Configs = await d.resolveConfigs()
      const answer = await h.invoke<ValidationReport>('validate_s3_sync', {
        images: items.map(toImageInfo),
        s3Configs,
        accountPrefix: await prefix(),
      })
      report.value = answer
      return answer
    })
  }

  async function repair(destIdOrBucket: string, keys: readonly string[]): Promise<number> {
    if (!isDesktop || keys.length === 0) return 0
    return guarded(async () => {
      const configs = await d.resolveConfigs()
      const target = configs.find((c) => c.destId === destIdOrBucket || c.bucket === destIdOrBucket)
      if (!target) throw new Error(DESTINATION_NOT_FOUND)
      const count = await h.invoke<number>('repair_s3_sync', {
        missingFiles: [...keys],
        destDir: await deps.cacheDir(),
        s3Config: target,
        accountPrefix: await prefix(),
      })
      return num(count)
    })
  }

  async function downloadOriginals(sessionId: string): Promise<void> {
    if (!isDesktop) return
    await guarded(async () => {
      const configs = await d.resolveConfigs()
      if (configs.length === 0) throw new Error(NO_DESTINATION)
      const items = await fetchSessionItems(deps.api, sessionId)
      const destDir = await deps.cacheDir()
      const accountPrefix = await prefix()
      let failed = 0
      for (const item of items) {
        const variant = `original.${String(item.format ?? '').toLowerCase()}`
        let ok = false
        for (const s3Config of configs) {
          try {
            await h.invoke('download_from_s3', {
              uuid: String(item.id), variant, destDir, s3Config, accountPrefix, version: versionOf(item.version),
            })
            ok = true
            break
          } catch (e) {
            console.error(`downloadOriginals ${item.id}:`, e)
          }
        }
        if (!ok) failed++
      }
      await setLocalState(sessionId, failed === 0 ? 'local' : 'partial')
      if (failed > 0) throw new Error(downloadFailed(failed))
    })
  }

  function clearReport(): void {
    report.value = null
  }

  /** Sign-out: nothing of one account's verification stays for the next. */
  function reset(): void {
    report.value = null
  }

  return {
    busy, report, isDesktop, destinationCount: d.destinationCount,
    flushLocal, validate, repair, downloadOriginals, clearReport, reset,
  }
}

export type StorageActionsStore = ReturnType<typeof createStorageActions>
let instance: StorageActionsStore | null = null
export const useStorageActions = (): StorageActionsStore =>
  (instance ??= createStorageActions({
    api: api(),
    host: host(),
    destinations: useDestinations(),
    cacheDir: () => useStorage().cacheDir(),
    updateSession: (id, patch) => useSessions().updateSession(id, patch),
  }))

joinAccount({ name: 'storageActions', reset: { order: 120, store: useStorageActions } })
