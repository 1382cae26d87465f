// The overlay stack: every layer over the page (dialogs, the full-screen
// viewer, menus and popovers, the search panel, pickers), in the order they
// were opened. The top layer owns the keyboard:
// - opening one moves the focus into it (its own first control when the
//   layer focuses one itself, else the layer), closing it gives the focus
//   back to the element that opened it;
// - Tab and Shift+Tab cycle through its controls; Escape closes it, and
//   only it;
// - a modal layer (a dialog, the viewer) makes everything beneath it inert
//   (the platform's `inert`: nothing there can be focused, clicked or
//   selected). A light layer (a menu, the search panel) closes on a press
//   outside, and that press still acts on what it hits, so the page stays
//   live under the pointer; its keys are kept from the page by the stack
//   alone (the focus stays in the layer, and the page's shortcuts ask
//   `dialogOwnsKeys` first);
// - Ctrl/Cmd+A outside a text field selects nothing while a layer is open.
import { tabbable, type FocusableElement } from 'tabbable'
import { isTypingTarget } from './typing'

export interface LayerOptions {
  /** The layer's element: the focus goes into it and Tab stays in it. None for a layer that only holds the keys. */
  element?: HTMLElement | null
  /** Where the focus goes on opening when it is not already inside (default: the element itself). */
  initialFocus?: HTMLElement | null
  /** Whether the page beneath is made inert (dialogs, the viewer) or stays under the pointer (menus, the search panel). */
  modal?: boolean
  /** Escape while this layer is the top one; without it Escape is left to the page's handlers inside the layer. */
  onEscape?: (ev: KeyboardEvent) => void
  /** The element given the focus back on closing (default: the one that had it on opening). */
  opener?: HTMLElement | null
  /** Up and Down move between the layer's controls, wrapping around (menus). */
  arrows?: boolean
  /**
   * A light layer that has no rule of its own for presses outside it: a
   * mouse press outside the layer and its opener, while it is the top one
   * (the press still acts on what it hits).
   */
  onPressOutside?: () => void
}

interface Layer extends LayerOptions {
  id: symbol
  opener: HTMLElement | null
}

const stack: Layer[] = []

// ------------------------------------------------------------ the stack

function activeElement(): HTMLElement | null {
  const a = typeof document === 'undefined' ? null : document.activeElement
  return a instanceof HTMLElement && a !== document.body ? a : null
}

// A press on something that takes no focus (a session's row, a card) moves
// the focus to nowhere before it opens a layer (a right-click's menu): the
// layer then goes back to what had the focus before that press.
let beforePress: { el: HTMLElement | null; at: number } = { el: null, at: 0 }
const PRESS_MS = 1500
// Whether the last input was a key: a focus the stack moves then shows its
// ring in every engine (WebKit shows none for a focus moved by a script
// unless told to).
let byKeyboard = false
function rememberPress(): void {
  beforePress = { el: activeElement(), at: Date.now() }
  byKeyboard = false
}
if (typeof document !== 'undefined') {
  document.addEventListener('mousedown', rememberPress, true)
  document.addEventListener('keydown', () => (byKeyboard = true), true)
}

/** `focus` with the ring shown when the keyboard moved it (`focusVisible` is not in TypeScript's DOM types yet). */
function focusOn(el: HTMLElement, how: { visible: boolean; scroll: boolean }): void {
  el.focus({ preventScroll: !how.scroll, focusVisible: how.visible } as FocusOptions)
}

/** The element a layer opened now would give the focus back to. */
export function currentOpener(): HTMLElement | null {
  const el = activeElement()
  if (el) return el
  return Date.now() - beforePress.at < PRESS_MS && usable(beforePress.el) ? beforePress.el : null
}

/** Opens a layer on top of the stack; answers its id for `closeLayer` and `isTopLayer`. */
export function openLayer(options: LayerOptions = {}): symbol {
  const layer: Layer = { ...options, id: Symbol('layer'), opener: options.opener ?? currentOpener() }
  stack.push(layer)
  listen()
  applyInert()
  const el = layer.element
  if (el && !el.contains(document.activeElement)) focusInto(layer)
  return layer.id
}

/** Closes a layer wherever it stands. The top one gives the focus back to its opener. */
export function closeLayer(id: symbol): void {
  const i = stack.findIndex((l) => l.id === id)
  if (i < 0) return
  const [gone] = stack.splice(i, 1)
  const wasTop = i === stack.length
  // A layer opened from inside the one that goes (or while the focus was
  // nowhere) goes back to where that one was opened from.
  for (const above of stack.slice(i)) {
    const from = above.opener
    if (!from || !from.isConnected || gone.element?.contains(from)) above.opener = gone.opener
  }
  applyInert()
  if (stack.length === 0) unlisten()
  if (!wasTop) return
  // The focus comes back only when the layer had it: a light layer closed
  // by a press elsewhere leaves the focus where that press put it.
  const el = gone.element
  const focus = document.activeElement
  const hadIt = el ? (el.isConnected ? el.contains(focus) : focus === null || focus === document.body || !focus.isConnected) : false
  if (!hadIt) return
  if (usable(gone.opener)) focusOn(gone.opener!, { visible: byKeyboard, scroll: false })
  else {
    const top = stack[stack.length - 1]
    if (top?.element) focusInto(top)
  }
}

export function isTopLayer(id: symbol | null | undefined): boolean {
  return !!id && stack.length > 0 && stack[stack.length - 1].id === id
}

export function openLayerCount(): number {
  return stack.length
}

/** The top layer's element, for what must be added inside it (the clipboard's text area). */
export function topLayerElement(): HTMLElement | null {
  return stack[stack.length - 1]?.element ?? null
}

/**
 * True while a layer is open: the keyboard then belongs to it, and the
 * frame's shortcuts, the search keys and the screens' own keys do nothing
 * (not even prevent the key's default action).
 */
export function dialogOwnsKeys(): boolean {
  return stack.length > 0
}

// The first names of these calls, kept for the dialogs and tests that use them.
export const pushDialog = (options?: LayerOptions) => openLayer(options)
export const removeDialog = closeLayer
export const isTopDialog = isTopLayer
export const openDialogCount = openLayerCount

// ------------------------------------------------------------ focus

/** Whether an element can take the focus back: still in the page and not beneath a modal layer. */
function usable(el: HTMLElement | null): boolean {
  return !!el && el.isConnected && !el.closest('[inert]')
}

function controlsOf(el: HTMLElement): FocusableElement[] {
  return tabbable(el)
}

function focusInto(layer: Layer): void {
  const el = layer.element
  if (!el) return
  const target = layer.initialFocus && el.contains(layer.initialFocus) ? layer.initialFocus : el
  if (target.tabIndex < 0 && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1')
  // The layer itself draws no focus ring (tokens.css): it is what is shown.
  if (target === el) el.setAttribute('data-layer', '')
  target.focus({ preventScroll: true })
}

/** Moves the focus by `step` through the layer's controls, wrapping around. */
function cycle(layer: Layer, step: 1 | -1): void {
  const el = layer.element
  if (!el) return
  const controls = controlsOf(el)
  if (controls.length === 0) return focusInto(layer)
  const at = controls.indexOf(document.activeElement as FocusableElement)
  const next = at < 0 ? (step > 0 ? 0 : controls.length - 1) : (at + step + controls.length) % controls.length
  focusOn(controls[next] as HTMLElement, { visible: true, scroll: true })
}

// ------------------------------------------------------------ keys

// WebKitGTK names Shift+Tab after its X key (ISO_Left_Tab); the key's code is Tab in every engine.
const isTab = (ev: KeyboardEvent) => ev.key === 'Tab' || ev.code === 'Tab'

function onKey(ev: KeyboardEvent): void {
  const top = stack[stack.length - 1]
  if (!top) return
  if (isTab(ev) && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
    if (!top.element) return
    ev.preventDefault()
    cycle(top, ev.shiftKey ? -1 : 1)
  } else if (ev.key === 'Escape') {
    if (!top.onEscape) return
    ev.preventDefault()
    // The layer's close is the only thing Escape does: no handler of the
    // page (the library's selection, a dialog beneath) hears it.
    ev.stopPropagation()
    top.onEscape(ev)
  } else if (top.arrows && (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') && !isTypingTarget(ev.target)) {
    ev.preventDefault()
    cycle(top, ev.key === 'ArrowDown' ? 1 : -1)
  } else if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && (ev.key ?? '').toLowerCase() === 'a' && !isTypingTarget(ev.target)) {
    // Select-all outside a field would select the page beneath.
    ev.preventDefault()
  }
}

// A focus that lands outside the top modal layer (an element added to the
// page after it opened, before it was made inert) is taken back into it.
function onFocusIn(ev: FocusEvent): void {
  const m = topModalIndex()
  if (m < 0) return
  const target = ev.target
  if (!(target instanceof Node) || target === document.body) return
  if (stack.slice(m).some((l) => l.element?.contains(target))) return
  const top = stack[stack.length - 1]
  if (top.element) focusInto(top)
}

function onPress(ev: MouseEvent): void {
  const top = stack[stack.length - 1]
  if (!top?.onPressOutside || top.modal || !(ev.target instanceof Node)) return
  if (top.element?.contains(ev.target) || top.opener?.contains(ev.target)) return
  top.onPressOutside()
}

let listening = false
function listen(): void {
  if (listening || typeof document === 'undefined') return
  listening = true
  document.addEventListener('keydown', onKey, true)
  document.addEventListener('focusin', onFocusIn, true)
  document.addEventListener('mousedown', onPress, true)
}
function unlisten(): void {
  if (!listening) return
  listening = false
  document.removeEventListener('keydown', onKey, true)
  document.removeEventListener('focusin', onFocusIn, true)
  document.removeEventListener('mousedown', onPress, true)
}

// ------------------------------------------------------------ inert

// The elements this stack made inert, so that closing gives back exactly those.
const madeInert = new Set<Element>()
let observer: MutationObserver | null = null

function topModalIndex(): number {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].modal && stack[i].element?.isConnected) return i
  return -1
}

/**
 * Everything but the top modal layer (and the layers opened above it) is
 * made inert: every sibling of each element on the way from those layers up
 * to the body. Recomputed whenever the stack changes, and when an element
 * is added beside one of them while they are open.
 */
function applyInert(): void {
  if (typeof document === 'undefined') return
  const m = topModalIndex()
  const kept = m < 0 ? [] : stack.slice(m).map((l) => l.element).filter((el): el is HTMLElement => !!el && el.isConnected)
  const roots = kept.filter((el) => !kept.some((other) => other !== el && other.contains(el)))
  const path = new Set<Element>()
  for (const el of roots) for (let n: Element | null = el; n && n !== document.documentElement; n = n.parentElement) path.add(n)
  // (the body included: what is added to it, a dialog teleported there, is watched)
  const want = new Set<Element>()
  for (const el of roots) {
    for (let n: Element = el; n !== document.body && n.parentElement; n = n.parentElement) {
      for (const sibling of n.parentElement.children) if (!path.has(sibling)) want.add(sibling)
    }
  }
  for (const el of madeInert) {
    if (!want.has(el)) {
      el.removeAttribute('inert')
      madeInert.delete(el)
    }
  }
  for (const el of want) {
    if (madeInert.has(el) || el.hasAttribute('inert')) continue
    el.setAttribute('inert', '')
    madeInert.add(el)
  }
  observer?.disconnect()
  if (roots.length > 0 && typeof MutationObserver !== 'undefined') {
    observer ??= new MutationObserver(() => applyInert())
    for (const n of path) if (!roots.includes(n as HTMLElement)) observer.observe(n, { childList: true })
  }
}
