// What a test file needs from the machine (a server or package): when it is
// missing the file's tests fail and name it, so that a green run never hides
// it; with VANTEL2_ALLOW_SKIP=1 (a developer's partial machine) the suite is
// skipped instead, with the reason, and `make test` lists it.
import { before } from 'node:test'

/** Options for `describe` of a suite that needs something; `absent` is null when it is there. */
export function needs(absent: string | null): { skip?: string } {
  if (absent === null) return {}
  if (process.env.VANTEL2_ALLOW_SKIP === '1') return { skip: absent }
  before(() => {
    throw new Error(`missing: ${absent} (VANTEL2_ALLOW_SKIP=1 skips instead)`)
  })
  return {}
}
