// The interface theme, kept in local storage and mirrored on the root
// element as `data-theme`.
import { shallowRef } from 'vue'

export const THEME_KEY = 'vantel2-theme'
export type ThemeId = 'soft' | 'dark' | 'white'

export const THEMES: readonly { id: ThemeId; label: string }[] = Object.freeze([
  { id: 'soft', label: 'Vantel soft' },
  { id: 'dark', label: 'Vantel dark' },
  { id: 'white', label: 'Vantel white' },
])

/** The stored text as a theme: `light`/`soft` → soft, `white` → white, else dark. */
export function readTheme(raw: string | null | undefined): ThemeId {
  if (raw === 'light' || raw === 'soft') return 'soft'
  if (raw === 'white') return 'white'
  return 'dark'
}

export interface ThemeDeps {
  storage: Pick<Storage, 'getItem' | 'setItem'>
  root: HTMLElement
}

export function createThemeStore({ storage, root }: ThemeDeps) {
  let stored: string | null = null
  try {
    stored = storage.getItem(THEME_KEY)
  } catch {
    /* no storage: the default */
  }
  const theme = shallowRef<ThemeId>(readTheme(stored))
  root.setAttribute('data-theme', theme.value)

  function setTheme(id: ThemeId): void {
    theme.value = id
    try {
      storage.setItem(THEME_KEY, id)
    } catch (e) {
      console.error('theme store error:', e)
    }
    root.setAttribute('data-theme', id)
  }

  return { theme, themes: THEMES, setTheme }
}

export type ThemeStore = ReturnType<typeof createThemeStore>
let instance: ThemeStore | null = null
export const useTheme = (): ThemeStore =>
  (instance ??= createThemeStore({ storage: window.localStorage, root: document.documentElement }))
