// Session categories, kept only on this device (local storage).
import { shallowRef } from 'vue'
import type { SessionType } from './records'

export const SESSION_TYPES_KEY = 'vantel2-session-types'
const OTHER_COLOR = 'var(--vt-text-3)'

export const DEFAULT_SESSION_TYPES: readonly SessionType[] = Object.freeze([
  { id: 'mariage', label: 'Mariage', color: 'oklch(0.62 0.13 25)' },
  { id: 'portrait', label: 'Portrait', color: 'oklch(0.58 0.10 290)' },
  { id: 'evenement', label: 'Événement', color: 'oklch(0.62 0.11 320)' },
  { id: 'corporate', label: 'Corporate', color: 'oklch(0.58 0.10 240)' },
  { id: 'scolaire', label: 'Scolaire', color: 'oklch(0.60 0.10 210)' },
  { id: 'sport', label: 'Sport', color: 'oklch(0.62 0.12 60)' },
  { id: 'autre', label: 'Autre', color: OTHER_COLOR },
])

export const PALETTE: readonly string[] = Object.freeze([
  'oklch(0.62 0.13 25)',
  'oklch(0.62 0.12 60)',
  'oklch(0.65 0.14 100)',
  'oklch(0.64 0.14 145)',
  'oklch(0.60 0.10 210)',
  'oklch(0.58 0.10 240)',
  'oklch(0.58 0.10 290)',
  'oklch(0.62 0.11 320)',
  OTHER_COLOR,
])

const defaults = (): SessionType[] => DEFAULT_SESSION_TYPES.map((t) => ({ ...t }))

/** The stored list, keeping only well-formed entries; defaults otherwise. */
export function readSessionTypes(raw: string | null): SessionType[] {
  if (raw === null) return defaults()
  try {
    const parsed: unknown = JSON.parse(raw)
    if (!Array.isArray(parsed)) return defaults()
    const valid = parsed.filter(
      (t): t is SessionType =>
        !!t && typeof t === 'object' && !Array.isArray(t) &&
        typeof t.id === 'string' && typeof t.label === 'string' && typeof t.color === 'string',
    )
    return valid.length > 0 ? valid.map(({ id, label, color }) => ({ id, label, color })) : defaults()
  } catch {
    return defaults()
  }
}

export interface SessionTypesDeps {
  storage: Storage
}

export function createSessionTypesStore({ storage }: SessionTypesDeps) {
  const types = shallowRef<SessionType[]>(readSessionTypes(storage.getItem(SESSION_TYPES_KEY)))
  const palette = PALETTE

  function save(next: SessionType[]) {
    types.value = next
    storage.setItem(SESSION_TYPES_KEY, JSON.stringify(next))
  }

  function typeLabel(id: string | null | undefined): string {
    if (!id) return '—'
    const t = types.value.find((x) => x.id === id)
    return t ? t.label : id.charAt(0).toUpperCase() + id.slice(1)
  }

  function typeColor(id: string | null | undefined): string {
    return types.value.find((x) => x.id === id)?.color ?? OTHER_COLOR
  }

  function addType(): SessionType {
    const ids = new Set(types.value.map((t) => t.id))
    let id = 'type'
    for (let n = 2; ids.has(id); n++) id = `type-${n}`
    const used = new Set(types.value.map((t) => t.color))
    const color = PALETTE.find((c) => !used.has(c)) ?? PALETTE[0]
    const added = { id, label: 'Nouveau type', color }
    save([...types.value, added])
    return added
  }

  function updateType(id: string, patch: Partial<Pick<SessionType, 'label' | 'color'>>): void {
    if (!types.value.some((t) => t.id === id)) return
    save(
      types.value.map((t) =>
        t.id !== id
          ? t
          : {
              ...t,
              ...(patch.label !== undefined ? { label: patch.label } : {}),
              ...(patch.color !== undefined ? { color: patch.color } : {}),
            },
      ),
    )
  }

  function removeType(id: string): void {
    save(types.value.filter((t) => t.id !== id))
  }

  function resetTypes(): void {
    save(defaults())
  }

  return { types, palette, typeLabel, typeColor, addType, updateType, removeType, resetTypes }
}

export type SessionTypesStore = ReturnType<typeof createSessionTypesStore>

let instance: SessionTypesStore | null = null
export const useSessionTypes = (): SessionTypesStore =>
  (instance ??= createSessionTypesStore({ storage: window.localStorage }))
