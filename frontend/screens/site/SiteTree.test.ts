import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import type { SiteDocument, SitePage } from '../../shell/records'
import { createBlock } from './siteModel'
import SiteTree from './SiteTree.vue'
import { useSite } from './useSite'

const page = (id: string, title: string, slug: string, blocks = 1, inNav = true): SitePage => ({
  id, title, slug, inNav, blocks: Array.from({ length: blocks }, (_, i) => ({ ...createBlock(i === 0 ? 'text' : 'spacer'), id: `${id}-b${i}` })),
})

function doc(...pages: SitePage[]): SiteDocument {
  return {
    version: 1,
    identity: { siteTitle: 'S', tagline: '', email: '', phone: '', instagram: '', facebook: '' },
    design: { palette: 'noir', accent: '#b88a4a', headingFont: 'playfair', bodyFont: 'sans', navStyle: 'center', uppercaseNav: true },
    pages, footer: { text: '', showSocials: true }, seo: { title: '', description: '' },
  }
}

const site = useSite()
let w: VueWrapper

function show(d: SiteDocument | null) {
  site.reset()
  site.config.value = d
  w = mount(SiteTree, { attachTo: document.body })
}
const titles = () => w.findAll('[data-test="tree-title"]').map((e) => e.text())
const order = () => site.config.value!.pages.map((p) => p.id)
const row = (i: number) => w.findAll('[data-test="tree-page"]')[i]

async function openMenu(i: number) {
  await row(i).find('[data-test="tree-dots"]').trigger('click')
  return w.findAll('[data-test="tree-menu"] [role="menuitem"]').map((e) => [e.text(), e.attributes('disabled') !== undefined])
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  w?.unmount()
  site.reset()
  vi.restoreAllMocks()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('rows and menus', () => {
  test('the home page\'s menu has neither home nor delete; the others have both; Monter/Descendre at the ends', async () => {
    // The home page stands last: the limits follow the rows, not the home page.
    show(doc(page('a', 'Portfolio', 'portfolio'), page('b', 'Contact', 'contact', 1, false), page('h', 'Accueil', '')))
    expect(titles()).toEqual(['Portfolio', 'Contact', 'Accueil'])
    expect(w.findAll('[data-test="icon-home"]')).toHaveLength(1)
    expect(row(1).find('[data-test="tree-hidden"]').attributes('title')).toBe('Masquée du menu')
    expect(await openMenu(0)).toEqual([
      ['Renommer', false], ['Monter', true], ['Descendre', false], ['Dupliquer', false], ['Définir comme accueil', false],
      ['Masquer du menu', false], ['Supprimer…', false],
    ])
    expect((await openMenu(1)).map(([t]) => t)).toContain('Afficher dans le menu')
    expect(await openMenu(2)).toEqual([['Renommer', false], ['Monter', false], ['Descendre', true], ['Dupliquer', false], ['Masquer du menu', false]])
    await row(2).find('[data-test="tree-dots"]').trigger('click')
    expect(w.find('[data-test="tree-menu"]').exists()).toBe(false)
    await openMenu(0)
    await w.find('[data-test="site-tree"]').trigger('click')
    expect(w.find('[data-test="tree-menu"]').exists()).toBe(false)
  })

  test('a site of one page offers no delete; an entry runs and closes the menu', async () => {
    show(doc(page('h', 'Accueil', '')))
    expect((await openMenu(0)).map(([t]) => t)).not.toContain('Supprimer…')
    await w.find('[data-test="tree-duplicate"]').trigger('click')
    expect(w.find('[data-test="tree-menu"]').exists()).toBe(false)
    expect(titles()).toEqual(['Accueil', 'Accueil (copie)'])
    expect(site.selectedPageId.value).toBe(order()[1])
  })

  test('blocks of the selected page only; a click selects the block; an empty page says so', async () => {
    show(doc(page('h', 'Accueil', '', 2), page('e', 'Vide', 'vide', 0)))
    expect(w.findAll('[data-test="tree-block"]').map((b) => b.text())).toEqual(['Texte', 'Espace'])
    await w.findAll('[data-test="tree-block"]')[1].trigger('click')
    expect([site.selectedPageId.value, site.selectedBlockId.value]).toEqual(['h', 'h-b1'])
    await row(1).trigger('click')
    expect(w.find('[data-test="tree-empty"]').text()).toBe("Page vide — ajoutez un bloc depuis l'aperçu.")
    expect(site.selectedBlockId.value).toBeNull()
  })

  test('without a document: the head row and the new-page button; adding does nothing', async () => {
    show(null)
    expect(w.findAll('[data-test="tree-page"]')).toHaveLength(0)
    await w.find('[data-test="tree-add"]').trigger('click')
    const field = w.find('[data-test="tree-new"]')
    await field.setValue('Blog')
    await field.trigger('keydown', { key: 'Enter' })
    expect(site.config.value).toBeNull()
    expect(w.find('[data-test="tree-new-button"]').exists()).toBe(true)
  })
})

describe('new page and renaming', () => {
  test('Enter then blur adds one page, selected, with its single "Texte" block', async () => {
    show(doc(page('h', 'Accueil', '')))
    await w.find('[data-test="tree-new-button"]').trigger('click')
    const field = w.find('[data-test="tree-new"]')
    expect(document.activeElement).toBe(field.element)
    await field.setValue('  Mariages ')
    await field.trigger('keydown', { key: 'Enter' })
    await field.trigger('blur')
    expect(titles()).toEqual(['Accueil', 'Mariages'])
    expect(site.config.value!.pages[1].slug).toBe('mariages')
    expect(site.selectedPageId.value).toBe(order()[1])
    expect(w.findAll('[data-test="tree-block"]').map((b) => b.text())).toEqual(['Texte'])
    expect(w.find('[data-test="tree-new"]').exists()).toBe(false)
  })

  test('Escape then blur adds nothing; blanks add nothing', async () => {
    show(doc(page('h', 'Accueil', '')))
    await w.find('[data-test="tree-add"]').trigger('click')
    let field = w.find('[data-test="tree-new"]')
    await field.setValue('Blog')
    await field.trigger('keydown', { key: 'Escape' })
    await field.trigger('blur')
    await w.find('[data-test="tree-add"]').trigger('click')
    field = w.find('[data-test="tree-new"]')
    await field.setValue('   ')
    await field.trigger('blur')
    expect(titles()).toEqual(['Accueil'])
  })

  test.each([
    ['Enter then blur renames once and re-derives the slug', 'Galerie', 'Enter', 'Galerie', 'galerie'],
    ['blanks keep the title and the slug', '   ', 'Enter', 'Portfolio', 'portfolio-2024'],
    ['Escape keeps the title and the slug', 'Autre', 'Escape', 'Portfolio', 'portfolio-2024'],
  ])('rename: %s', async (_name, typed, key, title, slug) => {
    show(doc(page('h', 'Accueil', ''), page('p', 'Portfolio', 'portfolio-2024')))
    const rename = vi.spyOn(site, 'renamePage')
    await openMenu(1)
    await w.find('[data-test="tree-rename"]').trigger('click')
    await nextTick()
    const field = w.find<HTMLInputElement>('[data-test="tree-rename"]')
    expect(field.element.value).toBe('Portfolio')
    expect(document.activeElement).toBe(field.element)
    expect(row(1).attributes('draggable')).toBe('false')
    await field.setValue(typed)
    await field.trigger('click')
    expect(site.selectedPageId.value).toBeNull()
    await field.trigger('keydown', { key })
    await field.trigger('blur')
    expect(rename).toHaveBeenCalledTimes(typed.trim() && key === 'Enter' ? 1 : 0)
    expect([site.config.value!.pages[1].title, site.config.value!.pages[1].slug]).toEqual([title, slug])
  })
})

describe('deleting', () => {
  test.each([[1, 'bloc'], [2, 'blocs']])('%i block(s): "%s"; confirming removes the selected page and selects the first', async (n, word) => {
    show(doc(page('h', 'Accueil', ''), page('c', 'Contact', 'contact', n)))
    await row(1).trigger('click')
    await openMenu(1)
    await w.find('[data-test="tree-delete"]').trigger('click')
    expect(document.querySelector('.vt-modal__title')?.textContent).toBe('Supprimer « Contact »')
    expect(document.querySelector('[data-test="tree-delete-text"]')?.textContent?.replace(/\s+/g, ' ').trim())
      .toBe(`La page Contact et ses ${n} ${word} seront retirés du site. Vos photos restent bien sûr intactes dans vos séances.`)
    expect(document.querySelector('[data-test="tree-delete-text"] b')?.textContent).toBe('Contact')
    const confirm = document.querySelector<HTMLButtonElement>('[data-confirm]')!
    expect(confirm.textContent?.trim()).toBe('Supprimer la page')
    confirm.click()
    await nextTick()
    expect(titles()).toEqual(['Accueil'])
    expect(site.currentPage.value?.id).toBe('h')
    expect(row(0).classes()).toContain('on')
    expect(w.findAll('[data-test="tree-block"]').map((b) => b.text())).toEqual(['Texte'])
    expect(document.querySelector('[data-confirm]')).toBeNull()
  })
})

describe('dragging', () => {
  function drag(kind: 'page' | 'block', from: number, over: number, lower: boolean) {
    const rows = w.findAll(kind === 'page' ? '[data-test="tree-page"]' : '[data-test="tree-block"]')
    rows.forEach((r, i) => {
      r.element.getBoundingClientRect = () => ({ top: i * 30, height: 30, bottom: i * 30 + 30, left: 0, right: 200, width: 200, x: 0, y: i * 30, toJSON: () => ({}) })
    })
    const fire = (el: Element, type: string, clientY = 0) => {
      const ev = new Event(type, { bubbles: true, cancelable: true })
      Object.defineProperty(ev, 'clientY', { value: clientY })
      el.dispatchEvent(ev)
      return ev
    }
    fire(rows[from].element, 'dragstart')
    const y = over * 30 + (lower ? 22 : 8)
    const ev = fire(rows[over].element, 'dragover', y)
    return { ev, drop: () => fire(rows[over].element, 'drop', y), end: () => fire(rows[from].element, 'dragend') }
  }

  test.each([
    ['the first on the lower half of the third goes to the end', 0, 2, true, ['a', 'b', 'c'], ['b', 'c', 'a']],
    ['the third on the upper half of the first goes to the front', 2, 0, false, ['a', 'b', 'c'], ['c', 'a', 'b']],
    ['a page on the upper half of the row below stays', 0, 1, false, ['a', 'b', 'c'], ['a', 'b', 'c']],
    ['the second on the lower half of the first stays', 1, 0, true, ['a', 'b', 'c'], ['a', 'b', 'c']],
  ])('pages: %s', async (_name, from, over, lower, before, after) => {
    show(doc(page('a', 'Accueil', ''), page('b', 'B', 'b'), page('c', 'C', 'c')))
    expect(order()).toEqual(before)
    const d = drag('page', from, over, lower)
    expect(d.ev.defaultPrevented).toBe(true)
    await nextTick()
    expect(row(from).classes()).toContain('dragged')
    const marked = lower && over === 2 ? 'drop-after' : 'drop-before'
    expect(row(lower && over === 2 ? 2 : lower ? over + 1 : over).classes()).toContain(marked)
    d.drop()
    await nextTick()
    expect(order()).toEqual(after)
    expect(w.findAll('.dragged, .drop-before, .drop-after')).toHaveLength(0)
    expect(site.saveState.value).toBe(after.join() === before.join() ? 'idle' : 'saving')
  })

  test('blocks move within the selected page; a page over blocks sets no position; dragend clears', async () => {
    show(doc(page('a', 'Accueil', '', 3), page('b', 'B', 'b')))
    const blocks = () => site.config.value!.pages[0].blocks.map((b) => b.id)
    drag('block', 0, 2, true).drop()
    expect(blocks()).toEqual(['a-b1', 'a-b2', 'a-b0'])

    const pageRows = w.findAll('[data-test="tree-page"]')
    const start = new Event('dragstart', { bubbles: true })
    pageRows[1].element.dispatchEvent(start)
    const over = new Event('dragover', { bubbles: true, cancelable: true })
    w.findAll('[data-test="tree-block"]')[0].element.dispatchEvent(over)
    expect(over.defaultPrevented).toBe(false)
    w.findAll('[data-test="tree-block"]')[0].element.dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }))
    expect([order(), blocks()]).toEqual([['a', 'b'], ['a-b1', 'a-b2', 'a-b0']])

    const d = drag('page', 1, 0, false)
    d.end()
    await nextTick()
    expect(w.findAll('.dragged, .drop-before')).toHaveLength(0)
    d.drop()
    expect(order()).toEqual(['a', 'b'])
  })
})
