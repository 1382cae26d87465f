// The first backup of a destination just added from the interface (or
// changed to point elsewhere): the backup centre opens, a fresh analysis
// covers the destination as it now is, then every session with objects
// missing on it is filled there (progress in the centre). Desktop window
// only; a destination added in a plain browser is filled later from the
// backup centre.
import { host } from '../shell/host'
import { useNavigation } from '../shell/useNavigation'
import { useBackups } from './useBackups'

export interface FirstBackupDeps {
  isDesktop: boolean
  openBackupCenter(): void
  backups: {
    freshAnalysis(): Promise<void>
    start(destId?: string): Promise<void>
  }
}

export function createStartFirstBackup(deps: FirstBackupDeps) {
  return async function startFirstBackup(destId: string): Promise<void> {
    if (!deps.isDesktop) return
    deps.openBackupCenter()
    // The centre's own start-up analysis, begun from here on, covers it too.
    await deps.backups.freshAnalysis()
    deps.backups.start(destId).catch((e) => console.error('startFirstBackup error:', e))
  }
}

let instance: ((destId: string) => Promise<void>) | null = null
export const startFirstBackup = (destId: string): Promise<void> =>
  (instance ??= createStartFirstBackup({
    isDesktop: host().isDesktop,
    openBackupCenter: () => useNavigation().openBackupCenter(),
    backups: useBackups(),
  }))(destId)
