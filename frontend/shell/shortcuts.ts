// The two global shortcuts: Cmd/Ctrl+N (new session) and Cmd/Ctrl+K (search).
export type Shortcut = 'new-session' | 'search'

export interface KeyLike {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  altKey: boolean
}

export function shortcutOf(ev: KeyLike): Shortcut | null {
  if (!(ev.metaKey || ev.ctrlKey) || ev.altKey) return null
  const key = (ev.key ?? '').toLowerCase()
  if (key === 'n') return 'new-session'
  if (key === 'k') return 'search'
  return null
}

/** The modifier's key cap: "⌘" on macOS, "Ctrl" elsewhere. */
export function modifierCap(platform: string | null | undefined): string {
  return platform === 'macos' || platform === 'darwin' ? '⌘' : 'Ctrl'
}
