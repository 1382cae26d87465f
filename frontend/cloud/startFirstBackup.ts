// The first backup of a destination just added from the interface: the
// backup centre opens, a fresh analysis covers the new destination, then
// every session with objects missing on it is filled there (progress in the
// centre). Desktop window only; a destination added in a plain browser is
// filled later from the backup centre.
import type { Ref } from 'vue'
import { host } from '../shell/host'
import { useNavigation } from '../shell/useNavigation'
import { useBackups } from './useBackups'

export interface FirstBackupDeps {
  isDesktop: boolean
  openBackupCenter(): void
  backups: {
    analyzing: Readonly<Ref<boolean>>
    analyze(): Promise<void>
    start(destId?: string): Promise<void>
  }
}

export function createStartFirstBackup(deps: FirstBackupDeps) {
  return async function startFirstBackup(destId: string): Promise<void> {
    if (!deps.isDesktop) return
    // An analysis already running may have begun before the new destination
    // was listed, and so may not cover it: a fresh one follows it. One
    // started from here on (the centre's own start-up analysis included)
    // covers it.
    const stale = deps.backups.analyzing.value
    deps.openBackupCenter()
    await deps.backups.analyze()
    if (stale) await deps.backups.analyze()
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
