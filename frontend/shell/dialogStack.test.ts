import { afterEach, describe, expect, test, vi } from 'vitest'
import { closeLayer, dialogOwnsKeys, isTopLayer, openLayer, openLayerCount, topLayerElement } from './dialogStack'

// A page: a button behind (the opener), a field behind, and the app's root;
// layers are added to the body as dialogs are, or inside the page as menus.
function page() {
  document.body.innerHTML = `
    <div id="app">
      <header><button id="opener">ouvrir</button><input id="behind" type="text"></header>
      <main><button id="other">autre</button><div id="menu-host"></div></main>
    </div>`
  const opener = document.getElementById('opener') as HTMLButtonElement
  opener.focus()
  return { app: document.getElementById('app')!, opener }
}

function layerEl(html: string, parent: Element = document.body): HTMLElement {
  const el = document.createElement('div')
  el.innerHTML = html
  parent.appendChild(el)
  return el
}

const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = document.activeElement ?? document.body) => {
  const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(ev)
  return ev
}
const focusedId = () => (document.activeElement as HTMLElement | null)?.id

const opened: symbol[] = []
const open = (...args: Parameters<typeof openLayer>) => {
  const id = openLayer(...args)
  opened.push(id)
  return id
}

afterEach(() => {
  for (const id of opened.splice(0)) closeLayer(id)
  document.body.innerHTML = ''
})

describe('overlay stack', () => {
  test('opening takes the focus into the layer, closing gives it back to the opener', () => {
    const { opener } = page()
    const el = layerEl('<button id="a">a</button>')
    const id = open({ element: el, modal: true })
    expect(document.activeElement).toBe(el)
    expect(el.getAttribute('tabindex')).toBe('-1')
    expect(dialogOwnsKeys()).toBe(true)
    expect(topLayerElement()).toBe(el)
    closeLayer(id)
    expect(document.activeElement).toBe(opener)
    expect(dialogOwnsKeys()).toBe(false)
  })

  test.each<[string, { initial?: string; inner?: string }, string]>([
    ['the control it names', { initial: 'b' }, 'b'],
    ['the field its content focused already', { inner: 'c' }, 'c'],
  ])('the focus on opening: %s', (_, how, expected) => {
    page()
    const el = layerEl('<button id="a">a</button><button id="b">b</button><input id="c">')
    if (how.inner) (document.getElementById(how.inner) as HTMLElement).focus()
    open({ element: el, initialFocus: how.initial ? document.getElementById(how.initial) : null })
    expect(focusedId()).toBe(expected)
  })

  test('a modal layer makes the page beneath inert; closing gives back exactly what it took', () => {
    const { app } = page()
    const asideInert = layerEl('<p>déjà inerte</p>')
    asideInert.setAttribute('inert', '')
    const el = layerEl('<button id="a">a</button>')
    const id = open({ element: el, modal: true })
    expect(app.hasAttribute('inert')).toBe(true)
    expect(el.hasAttribute('inert')).toBe(false)
    closeLayer(id)
    expect(app.hasAttribute('inert')).toBe(false)
    expect(asideInert.hasAttribute('inert')).toBe(true)
  })

  test('a modal layer inside the page (the viewer) leaves its own way up live and the rest inert', () => {
    const { app } = page()
    const el = layerEl('<button id="v">v</button>', document.querySelector('main')!)
    open({ element: el, modal: true })
    expect(app.hasAttribute('inert')).toBe(false)
    expect(document.querySelector('main')!.hasAttribute('inert')).toBe(false)
    expect(document.querySelector('header')!.hasAttribute('inert')).toBe(true)
    expect(document.getElementById('other')!.hasAttribute('inert')).toBe(true)
    expect(el.hasAttribute('inert')).toBe(false)
  })

  test('a light layer (a menu) makes nothing inert', () => {
    const { app } = page()
    const el = layerEl('<button>x</button>', document.getElementById('menu-host')!)
    open({ element: el })
    expect(document.querySelectorAll('[inert]').length).toBe(0)
    expect(app.hasAttribute('inert')).toBe(false)
  })

  test('an element added beside an open dialog is made inert too', async () => {
    page()
    const el = layerEl('<button>x</button>')
    open({ element: el, modal: true })
    const late = layerEl('<button id="late">tard</button>')
    await Promise.resolve()
    await new Promise((r) => setTimeout(r, 0))
    expect(late.hasAttribute('inert')).toBe(true)
  })

  test('a focus that lands beneath the top dialog is taken back into it', () => {
    page()
    const el = layerEl('<button id="a">a</button>')
    open({ element: el, modal: true })
    const late = document.body.appendChild(document.createElement('button'))
    late.focus()
    expect(el.contains(document.activeElement)).toBe(true)
  })

  test('two dialogs: the lower one is inert under the upper; each Escape closes the top one only, the focus going back step by step', () => {
    const { app, opener } = page()
    const lowerClose = vi.fn(() => closeLayer(lower))
    const lowerEl = layerEl('<button id="l1">l1</button><button id="l2">l2</button>')
    const lower = open({ element: lowerEl, modal: true, onEscape: lowerClose })
    ;(document.getElementById('l2') as HTMLElement).focus()
    const upperEl = layerEl('<button id="u1">u1</button>')
    const upper = open({ element: upperEl, modal: true, onEscape: () => closeLayer(upper) })
    expect(lowerEl.hasAttribute('inert')).toBe(true)
    expect(app.hasAttribute('inert')).toBe(true)
    expect(isTopLayer(upper)).toBe(true)
    const below = vi.fn()
    document.addEventListener('keydown', below)
    const ev = press('Escape')
    expect(ev.defaultPrevented).toBe(true)
    expect(below).not.toHaveBeenCalled()
    expect(lowerClose).not.toHaveBeenCalled()
    expect(lowerEl.hasAttribute('inert')).toBe(false)
    expect(focusedId()).toBe('l2')
    press('Escape')
    document.removeEventListener('keydown', below)
    expect(lowerClose).toHaveBeenCalledTimes(1)
    expect(below).not.toHaveBeenCalled()
    expect(document.activeElement).toBe(opener)
    expect(openLayerCount()).toBe(0)
  })

  test('twelve Tabs, and twelve Shift+Tabs, stay in the top layer and cycle through its controls', () => {
    page()
    const el = layerEl('<button id="a">a</button><input id="b"><button id="c" disabled>c</button><a id="d" href="#">d</a><span tabindex="-1" id="e">e</span>')
    open({ element: el, modal: true })
    const seen: (string | undefined)[] = []
    for (let i = 0; i < 12; i++) {
      expect(press('Tab').defaultPrevented).toBe(true)
      seen.push(focusedId())
    }
    expect(seen).toEqual(['a', 'b', 'd', 'a', 'b', 'd', 'a', 'b', 'd', 'a', 'b', 'd'])
    const back: (string | undefined)[] = []
    for (let i = 0; i < 4; i++) {
      press('Tab', { shiftKey: true })
      back.push(focusedId())
    }
    expect(back).toEqual(['b', 'a', 'd', 'b'])
  })

  test('a layer without a control keeps the focus on itself under Tab', () => {
    page()
    const el = layerEl('<p>rien à atteindre</p>')
    open({ element: el, modal: true })
    press('Tab')
    expect(document.activeElement).toBe(el)
  })

  test('Up and Down move through a menu; a dialog leaves them to its controls', () => {
    page()
    const menu = layerEl('<button id="m1">1</button><button id="m2">2</button>', document.getElementById('menu-host')!)
    open({ element: menu, arrows: true })
    expect(press('ArrowDown').defaultPrevented).toBe(true)
    expect(focusedId()).toBe('m1')
    press('ArrowDown')
    press('ArrowDown')
    expect(focusedId()).toBe('m1')
    press('ArrowUp')
    expect(focusedId()).toBe('m2')
    const dialog = layerEl('<button id="d1">1</button>')
    open({ element: dialog, modal: true })
    expect(press('ArrowDown').defaultPrevented).toBe(false)
  })

  test.each([
    ['outside a field', null, true],
    ['in a text field of the layer', 'f', false],
  ])('Ctrl+A %s: prevented %s', (_, target, prevented) => {
    page()
    const el = layerEl('<input id="f" type="text">')
    open({ element: el, modal: true })
    if (target) (document.getElementById(target) as HTMLElement).focus()
    expect(press('a', { ctrlKey: true }).defaultPrevented).toBe(prevented)
    expect(press('A', { metaKey: true }).defaultPrevented).toBe(prevented)
  })

  test('without a layer, Tab, Escape and Ctrl+A are the page\'s', () => {
    page()
    expect(press('Tab').defaultPrevented).toBe(false)
    expect(press('Escape').defaultPrevented).toBe(false)
    expect(press('a', { ctrlKey: true }).defaultPrevented).toBe(false)
  })

  test('a layer without an Escape of its own leaves the key to its content', () => {
    page()
    const el = layerEl('<input id="f">')
    open({ element: el })
    ;(document.getElementById('f') as HTMLElement).focus()
    const own = vi.fn()
    document.getElementById('f')!.addEventListener('keydown', own)
    press('Escape')
    expect(own).toHaveBeenCalledTimes(1)
  })

  test('a dialog opened from a menu that closes at once gives the focus back to where the menu was opened from', () => {
    const { opener } = page()
    const menu = layerEl('<button id="m1">Renommer</button>', document.getElementById('menu-host')!)
    const menuId = open({ element: menu })
    ;(document.getElementById('m1') as HTMLElement).focus()
    // The menu's entry is gone before the dialog opens: the focus is nowhere.
    menu.remove()
    const dialog = layerEl('<input id="name">')
    const dialogId = open({ element: dialog, modal: true })
    closeLayer(menuId)
    expect(dialog.contains(document.activeElement)).toBe(true)
    closeLayer(dialogId)
    expect(document.activeElement).toBe(opener)
  })

  test('a menu opened by a press on something that takes no focus (a row) goes back to what had the focus before the press', () => {
    const { opener } = page()
    const row = document.getElementById('menu-host')!
    row.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    opener.blur()
    const el = layerEl('<button>Ouvrir</button>', row)
    const id = open({ element: el })
    el.remove()
    closeLayer(id)
    expect(document.activeElement).toBe(opener)
  })

  test('a light layer closed after a press put the focus elsewhere leaves the focus there', () => {
    page()
    const host = document.getElementById('menu-host')!
    const box = layerEl('<input id="search">', host)
    ;(document.getElementById('search') as HTMLElement).focus()
    const id = open({ element: box, opener: document.getElementById('search') })
    ;(document.getElementById('other') as HTMLElement).focus()
    closeLayer(id)
    expect(focusedId()).toBe('other')
  })

  test('a light layer without its own rule closes on a press outside it and its opener; the press is not consumed', () => {
    const { opener } = page()
    const closed = vi.fn()
    const el = layerEl('<button id="in">x</button>', document.getElementById('menu-host')!)
    open({ element: el, onPressOutside: closed })
    const at = (target: Element) => {
      const ev = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
      target.dispatchEvent(ev)
      return ev
    }
    at(document.getElementById('in')!)
    at(opener)
    expect(closed).not.toHaveBeenCalled()
    expect(at(document.getElementById('other')!).defaultPrevented).toBe(false)
    expect(closed).toHaveBeenCalledTimes(1)
  })

  test('a layer that only holds the keys (no element) keeps Tab native and the focus where it is', () => {
    const { opener } = page()
    const id = open()
    expect(document.activeElement).toBe(opener)
    expect(press('Tab').defaultPrevented).toBe(false)
    expect(dialogOwnsKeys()).toBe(true)
    closeLayer(id)
    expect(dialogOwnsKeys()).toBe(false)
  })
})
