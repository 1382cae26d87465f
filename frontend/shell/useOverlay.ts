// A component's layer on the overlay stack (dialogStack.ts), open while
// `open` answers true and the component is mounted: the stack takes the
// focus into `element`, keeps Tab inside it and gives Escape to `onEscape`.
import { onBeforeUnmount, onMounted, watch } from 'vue'
import { closeLayer, currentOpener, isTopLayer, openLayer } from './dialogStack'

export interface OverlayOptions {
  /** Dialogs and the viewer: the page beneath is inert. Menus and the search panel are light. */
  modal?: boolean
  onEscape?: (ev: KeyboardEvent) => void
  /** Up and Down move between the controls (menus). */
  arrows?: boolean
  /** The control given the focus on opening, when the layer's own content has not taken it. */
  initialFocus?: () => HTMLElement | null
  /** The element the focus goes back to (default: the one that had it when `open` turned true). */
  opener?: () => HTMLElement | null
  /** A light layer without its own rule for presses outside it (see dialogStack). */
  onPressOutside?: () => void
}

export function useOverlay(open: () => boolean, element: () => HTMLElement | null, options: OverlayOptions = {}) {
  let id: symbol | null = null
  // The opener is read as `open` turns true, before the page changes under it.
  let opener: HTMLElement | null = open() ? currentOpener() : null
  watch(open, (now) => {
    if (now && id === null) opener = currentOpener()
  }, { flush: 'sync' })

  function start(): void {
    if (id !== null) return
    id = openLayer({
      element: element(),
      initialFocus: options.initialFocus?.() ?? null,
      modal: options.modal ?? false,
      onEscape: options.onEscape,
      arrows: options.arrows ?? false,
      onPressOutside: options.onPressOutside,
      opener: options.opener?.() ?? opener,
    })
  }
  function end(): void {
    if (id === null) return
    const was = id
    id = null
    closeLayer(was)
  }

  onMounted(() => {
    if (open()) start()
  })
  watch(open, (now) => (now ? start() : end()), { flush: 'post' })
  onBeforeUnmount(end)

  return {
    /** Whether this layer is the top one (its own keys act only then). */
    isTop: () => isTopLayer(id),
  }
}
