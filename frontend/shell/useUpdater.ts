// Updates of the desktop application: one silent check per run from the
// root component, and from the settings page a manual check, the download
// and installation with progress, and the restart. The host's update
// service (`updater.check`, `updater.download_and_install`, events
// `updater:progress`) does the work; in a plain browser nothing happens.
import { shallowRef } from 'vue'
import { host, type Host } from './host'

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'ready' | 'error'

/** What the host answers for a newer release. */
export interface UpdateInfo {
  version: string
  currentVersion?: string
  notes?: string | null
  date?: string | null
}

export const UPDATE_PROGRESS_EVENT = 'updater:progress'

type ProgressEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number | null } }
  | { event: 'Finished' }

export interface UpdaterDeps {
  host: Host
  now?: () => Date
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0
}

export function createUpdaterStore({ host: h, now = () => new Date() }: UpdaterDeps) {
  const isDesktop = h.isDesktop
  const phase = shallowRef<UpdatePhase>('idle')
  const currentVersion = shallowRef('')
  const latestVersion = shallowRef('')
  const releaseNotes = shallowRef('')
  const releaseDate = shallowRef('')
  const errorMsg = shallowRef('')
  const downloaded = shallowRef(0)
  const contentLength = shallowRef(0)
  /** When the update service last answered a check (update or none). */
  const lastCheckedAt = shallowRef<Date | null>(null)

  let kept: UpdateInfo | null = null
  let checking = false
  let launchChecked = false

  async function resolveCurrentVersion(): Promise<void> {
    if (!isDesktop || currentVersion.value !== '') return
    try {
      const v = await h.service<unknown>('app.version')
      if (typeof v === 'string') currentVersion.value = v
    } catch {
      // Asked again at the next check.
    }
  }

  async function checkForUpdate(silent = false): Promise<boolean> {
    if (!isDesktop || checking) return phase.value === 'available'
    checking = true
    try {
      await resolveCurrentVersion()
      if (!silent) {
        phase.value = 'checking'
        errorMsg.value = ''
      }
      let found: UpdateInfo | null
      try {
        const answer = await h.service<UpdateInfo | null>('updater.check')
        found = answer && typeof answer === 'object' && typeof answer.version === 'string' ? answer : null
      } catch (e) {
        if (!silent) {
          phase.value = 'error'
          errorMsg.value = errorText(e)
        }
        return false
      }
      lastCheckedAt.value = now()
      if (found) {
        kept = found
        latestVersion.value = found.version
        releaseNotes.value = typeof found.notes === 'string' ? found.notes : ''
        releaseDate.value = typeof found.date === 'string' ? found.date : ''
        phase.value = 'available'
        return true
      }
      kept = null
      if (!silent || phase.value === 'checking' || phase.value === 'idle') phase.value = 'up-to-date'
      return false
    } finally {
      checking = false
    }
  }

  async function downloadAndInstall(): Promise<void> {
    if (!isDesktop || !kept || phase.value === 'downloading') return
    phase.value = 'downloading'
    errorMsg.value = ''
    downloaded.value = 0
    contentLength.value = 0
    const stop = h.listen(UPDATE_PROGRESS_EVENT, (payload) => {
      const p = payload as ProgressEvent
      if (p?.event === 'Started') contentLength.value = count(p.data?.contentLength)
      else if (p?.event === 'Progress') downloaded.value += count(p.data?.chunkLength)
    })
    try {
      await h.service('updater.download_and_install', { version: kept.version })
      phase.value = 'ready'
    } catch (e) {
      phase.value = 'error'
      errorMsg.value = errorText(e)
    } finally {
      stop()
    }
  }

  async function relaunchApp(): Promise<void> {
    if (!isDesktop) return
    await h.service('process.restart')
  }

  async function checkOnLaunch(): Promise<void> {
    if (!isDesktop || launchChecked) return
    launchChecked = true
    await checkForUpdate(true)
  }

  return {
    isDesktop,
    phase,
    currentVersion,
    latestVersion,
    releaseNotes,
    releaseDate,
    errorMsg,
    downloaded,
    contentLength,
    lastCheckedAt,
    resolveCurrentVersion,
    checkForUpdate,
    downloadAndInstall,
    relaunchApp,
    checkOnLaunch,
  }
}

export type UpdaterStore = ReturnType<typeof createUpdaterStore>

let instance: UpdaterStore | null = null
export const useUpdater = (): UpdaterStore => (instance ??= createUpdaterStore({ host: host() }))
