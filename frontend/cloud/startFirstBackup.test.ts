import { describe, expect, test } from 'vitest'
import { shallowRef } from 'vue'
import { createStartFirstBackup } from './startFirstBackup'

function backups(running = false) {
  const log: string[] = []
  const analyzing = shallowRef(running)
  let finishRunning: () => void = () => {}
  const runningOne = new Promise<void>((ok) => (finishRunning = ok))
  let startDone: () => void = () => {}
  return {
    log,
    analyzing,
    finishRunning: () => {
      analyzing.value = false
      finishRunning()
    },
    finishStart: () => startDone(),
    store: {
      analyzing,
      async analyze() {
        // As the store does: an analysis under way is answered as it is.
        if (analyzing.value) {
          log.push('analyze (joins the running one)')
          return runningOne
        }
        log.push('analyze')
      },
      start(id?: string) {
        log.push(`start ${id}`)
        return new Promise<void>((ok) => (startDone = ok))
      },
    },
  }
}

describe('first backup of a new destination', () => {
  test('opens the centre, waits for the analysis, then starts the backup of that destination without waiting for it', async () => {
    const b = backups()
    const run = createStartFirstBackup({ isDesktop: true, openBackupCenter: () => b.log.push('open centre'), backups: b.store })
    await run('d2')
    expect(b.log).toEqual(['open centre', 'analyze', 'start d2'])
    b.finishStart()
  })

  test('an analysis already running may predate the new destination: a fresh one follows before the backup', async () => {
    const b = backups(true)
    const run = createStartFirstBackup({ isDesktop: true, openBackupCenter: () => b.log.push('open centre'), backups: b.store })
    const done = run('d2')
    await Promise.resolve()
    expect(b.log).toEqual(['open centre', 'analyze (joins the running one)'])
    b.finishRunning()
    await done
    expect(b.log).toEqual(['open centre', 'analyze (joins the running one)', 'analyze', 'start d2'])
  })

  test('nothing in a plain browser', async () => {
    const b = backups()
    await createStartFirstBackup({ isDesktop: false, openBackupCenter: () => b.log.push('open centre'), backups: b.store })('d2')
    expect(b.log).toEqual([])
  })
})
