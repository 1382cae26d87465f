// Replaceable ids and clock for the site tests: id-1, id-2, … and a fixed time.
import type { ModelSource } from './siteModel'

export function counterSource(now = 1_700_000_000_000): ModelSource & { set(t: number): void } {
  let n = 0
  let t = now
  return { uuid: () => `id-${++n}`, now: () => t, set: (v) => void (t = v) }
}
