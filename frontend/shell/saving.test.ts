import { describe, expect, test } from 'vitest'
import { failureText, useSaving } from './saving'

function gate() {
  let open!: () => void
  const promise = new Promise<void>((ok) => (open = ok))
  return { promise, open }
}

describe('what a failure shows', () => {
  test.each([
    [new Error('Refusé'), 'Refusé'], [new Error(''), 'Repli'], ['Texte', 'Texte'], ['', 'Repli'],
    [null, 'Repli'], [undefined, 'Repli'], [{ message: 'objet' }, 'Repli'], [42, 'Repli'],
  ])('failureText(%j) is %j', (e, want) => {
    expect(failureText(e, 'Repli')).toBe(want)
  })

  test('the fallback is "Erreur" unless one is given', () => {
    expect(failureText(new Error(''))).toBe('Erreur')
  })
})

describe('one save at a time', () => {
  test('a second run while one goes on does nothing; the flag follows the run; a success leaves no error', async () => {
    const s = useSaving('Repli')
    const g = gate()
    let runs = 0
    const first = s.run(async () => {
      runs++
      await g.promise
    })
    expect(s.saving.value).toBe(true)
    await s.run(async () => void runs++)
    expect(runs).toBe(1)
    g.open()
    await first
    expect([s.saving.value, s.error.value]).toEqual([false, ''])
  })

  test('a failure fills the error line; the next run empties it at its start', async () => {
    const s = useSaving('Repli')
    await s.run(async () => {
      throw new Error('')
    })
    expect(s.error.value).toBe('Repli')
    const g = gate()
    const next = s.run(() => g.promise)
    expect(s.error.value).toBe('')
    g.open()
    await next
  })
})
