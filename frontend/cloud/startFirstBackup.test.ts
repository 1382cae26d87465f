import { describe, expect, test } from 'vitest'
import { createStartFirstBackup } from './startFirstBackup'

function backups() {
  const log: string[] = []
  let analysed: () => void = () => {}
  let startDone: () => void = () => {}
  return {
    log,
    finishAnalysis: () => analysed(),
    finishStart: () => startDone(),
    store: {
      freshAnalysis() {
        log.push('fresh analysis')
        return new Promise<void>((ok) => (analysed = () => (log.push('analysed'), ok())))
      },
      start(id?: string) {
        log.push(`start ${id}`)
        return new Promise<void>((ok) => (startDone = ok))
      },
    },
  }
}

describe('first backup of a new (or changed) destination', () => {
  test('opens the centre, waits for a fresh analysis, then starts the backup of that destination without waiting for it', async () => {
    const b = backups()
    const run = createStartFirstBackup({ isDesktop: true, openBackupCenter: () => b.log.push('open centre'), backups: b.store })
    const done = run('d2')
    await Promise.resolve()
    expect(b.log).toEqual(['open centre', 'fresh analysis'])
    b.finishAnalysis()
    await done
    expect(b.log).toEqual(['open centre', 'fresh analysis', 'analysed', 'start d2'])
    b.finishStart()
  })

  test('nothing in a plain browser', async () => {
    const b = backups()
    await createStartFirstBackup({ isDesktop: false, openBackupCenter: () => b.log.push('open centre'), backups: b.store })('d2')
    expect(b.log).toEqual([])
  })
})
