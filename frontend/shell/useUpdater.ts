// Updates (the least form: the state the settings page shows, the current
// version, and the one silent check per page life).
import { shallowRef } from 'vue'
import { host, type Host } from './host'

export type UpdatePhase = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'ready' | 'error'

export function createUpdaterStore(deps: { host: Host }) {
  const h = deps.host
  const phase = shallowRef<UpdatePhase>('idle')
  const currentVersion = shallowRef('')
  const latestVersion = shallowRef('')
  const releaseNotes = shallowRef('')
  const releaseDate = shallowRef('')
  const errorMsg = shallowRef('')
  const downloaded = shallowRef(0)
  const contentLength = shallowRef(0)
  let checking = false
  let launched = false

  async function resolveCurrentVersion(): Promise<void> {
    if (!h.isDesktop || currentVersion.value !== '') return
    try {
      const v = await h.service<unknown>('app.version')
      if (typeof v === 'string') currentVersion.value = v
    } catch {
      /* left empty */
    }
  }

  async function checkForUpdate(silent = false): Promise<boolean> {
    if (!h.isDesktop || checking) return phase.value === 'available'
    checking = true
    try {
      await resolveCurrentVersion()
      if (!silent) {
        phase.value = 'checking'
        errorMsg.value = ''
      }
      // No update service in this build yet: nothing is ever found.
      if (!silent || phase.value === 'checking' || phase.value === 'idle') phase.value = 'up-to-date'
      return false
    } finally {
      checking = false
    }
  }

  async function downloadAndInstall(): Promise<void> {}

  async function relaunchApp(): Promise<void> {
    if (h.isDesktop) await h.service('process.restart')
  }

  async function checkOnLaunch(): Promise<void> {
    if (launched) return
    launched = true
    await checkForUpdate(true)
  }

  return {
    isDesktop: h.isDesktop, phase, currentVersion, latestVersion, releaseNotes, releaseDate, errorMsg, downloaded,
    contentLength, resolveCurrentVersion, checkForUpdate, downloadAndInstall, relaunchApp, checkOnLaunch,
  }
}

export type UpdaterStore = ReturnType<typeof createUpdaterStore>
let instance: UpdaterStore | null = null
export const useUpdater = (): UpdaterStore => (instance ??= createUpdaterStore({ host: host() }))
