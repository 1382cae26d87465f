// The seven orders of the open session's display list, and the name ranks
// that make a name sort of thousands of items fast.
import type { Photo } from '../../shell/records'

export type PhotoSort = 'import' | 'capture-asc' | 'capture-desc' | 'name-asc' | 'name-desc' | 'size-desc' | 'size-asc'

/** The sort keys in menu order, with their labels. */
export const PHOTO_SORT_LABELS: Readonly<Record<PhotoSort, string>> = Object.freeze({
  'import': "Ordre d'import",
  'capture-asc': 'Capture (ancienne → récente)',
  'capture-desc': 'Capture (récente → ancienne)',
  'name-asc': 'Nom (A → Z)',
  'name-desc': 'Nom (Z → A)',
  'size-desc': 'Taille (plus lourdes)',
  'size-asc': 'Taille (plus légères)',
})

const nameCollator = new Intl.Collator('fr', { numeric: true, sensitivity: 'base' })
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

// The name sorts compare each name's rank in the collation's order (names
// comparing equal share one): collating thousands of names numerically takes
// tens of milliseconds, and the table serves every later sort of a list
// whose names it holds (the same list, a subset, one retitled). A list with
// a name it lacks builds it again; the store builds it while idle after a
// list loads, so the first name sort finds it ready.
let nameRanks: ReadonlyMap<string, number> = new Map()
const nameOf = (p: Photo) => p.original_filename

export function rankNames(list: readonly Photo[]): ReadonlyMap<string, number> {
  const names = new Set<string>()
  for (const p of list) {
    const v = nameOf(p)
    if (v !== undefined && v !== null) names.add(String(v))
  }
  let covered = true
  for (const n of names) if (!nameRanks.has(n)) covered = false
  if (covered) return nameRanks
  const sorted = [...names].sort(nameCollator.compare)
  const ranks = new Map<string, number>()
  let rank = 0
  sorted.forEach((n, i) => {
    if (i > 0 && nameCollator.compare(sorted[i - 1], n) !== 0) rank++
    ranks.set(n, rank)
  })
  nameRanks = ranks
  return ranks
}
/** At sign-out: no name of the account is kept. */
export const forgetNameRanks = () => void (nameRanks = new Map())

type SortRule = { field: (p: Photo) => unknown; compare: (a: never, b: never) => number; desc: boolean; ranked?: boolean }
const SORT_RULES: Record<Exclude<PhotoSort, 'import'>, SortRule> = {
  'capture-asc': { field: (p) => p.date_taken, compare: (a: string, b: string) => byCodeUnits(String(a), String(b)), desc: false },
  'capture-desc': { field: (p) => p.date_taken, compare: (a: string, b: string) => byCodeUnits(String(a), String(b)), desc: true },
  'name-asc': { field: nameOf, compare: (a: number, b: number) => a - b, desc: false, ranked: true },
  'name-desc': { field: nameOf, compare: (a: number, b: number) => a - b, desc: true, ranked: true },
  'size-desc': { field: (p) => p.file_size_bytes, compare: (a: number, b: number) => a - b, desc: true },
  'size-asc': { field: (p) => p.file_size_bytes, compare: (a: number, b: number) => a - b, desc: false },
}

/**
 * The list in the order of the key: `import` (or an unknown key) keeps the
 * service's order; every other key sorts a copy stably, items without the
 * field last in both directions, in the service's order among themselves.
 */
export function sortPhotos(list: readonly Photo[], key: PhotoSort | string): Photo[] {
  const rule = SORT_RULES[key as Exclude<PhotoSort, 'import'>]
  if (!rule) return list.slice()
  const ranks = rule.ranked ? rankNames(list) : null
  const present: { p: Photo; v: never }[] = []
  const missing: Photo[] = []
  for (const p of list) {
    const v = rule.field(p)
    if (v === undefined || v === null) missing.push(p)
    else present.push({ p, v: (ranks ? ranks.get(String(v)) : v) as never })
  }
  const sign = rule.desc ? -1 : 1
  present.sort((a, b) => sign * rule.compare(a.v, b.v))
  return [...present.map((x) => x.p), ...missing]
}
