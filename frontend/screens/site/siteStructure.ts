// The site document's structure: selecting a page or a block, and every
// structural edit of pages (add, rename, address, move, navigation, home,
// remove, duplicate) and blocks (add, remove, move, duplicate). Each edit
// that changes the document calls `touch`, the store's automatic save.
import { toRaw, type Ref } from 'vue'
import type { SiteBlock, SiteBlockType, SiteDocument, SitePage } from '../../shell/records'
import { createBlock, createPage, freeSlug, slugify, uniqueSlug, type ModelSource } from './siteModel'
import type { PanelTab } from './useSite'

export interface SiteStructureDeps {
  config: Ref<SiteDocument | null>
  selectedPageId: Ref<string | null>
  selectedBlockId: Ref<string | null>
  panelTab: Ref<PanelTab>
  src: ModelSource
  touch(): void
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n))
const deepCopy = <T>(v: T): T => JSON.parse(JSON.stringify(toRaw(v))) as T

export function createSiteStructure(d: SiteStructureDeps) {
  const { config, selectedPageId, selectedBlockId, panelTab, src, touch } = d

  const pages = (): SitePage[] => (Array.isArray(config.value?.pages) ? config.value!.pages : [])
  const pageOf = (id: string) => pages().find((p) => p.id === id) ?? null
  const blocksOf = (page: SitePage): SiteBlock[] => (Array.isArray(page.blocks) ? page.blocks : (page.blocks = []))

  // ---- selection ----------------------------------------------------------

  function selectPage(id: string): void {
    selectedPageId.value = id
    selectedBlockId.value = null
    panelTab.value = 'auto'
  }

  function selectBlock(pageId: string, blockId: string | null): void {
    selectedPageId.value = pageId
    selectedBlockId.value = blockId
    if (blockId !== null) panelTab.value = 'auto'
  }

  // ---- pages --------------------------------------------------------------

  function addPage(title: string): SitePage | null {
    const doc = config.value
    if (!doc) return null
    const page = createPage(title, [createBlock('text', src)], src)
    page.slug = uniqueSlug(doc, title, page.id, src)
    pages().push(page)
    selectPage(page.id)
    touch()
    return pageOf(page.id)
  }

  function renamePage(id: string, title: string): void {
    const doc = config.value
    const page = pageOf(id)
    const t = title.trim()
    if (!doc || !page || t === '') return
    page.title = t
    if (page.slug !== '') page.slug = uniqueSlug(doc, t, id, src)
    touch()
  }

  function setPageSlug(id: string, typed: string): void {
    const doc = config.value
    const page = pageOf(id)
    if (!doc || !page || page.slug === '') return
    const slug = slugify(typed)
    if (slug === '' || slug === page.slug) return
    page.slug = freeSlug(doc, slug, id, src)
    touch()
  }

  function moveWithin<T extends { id: string }>(list: T[], id: string, to: (from: number) => number | null): boolean {
    const from = list.findIndex((x) => x.id === id)
    if (from < 0) return false
    const target = to(from)
    if (target === null || target === from) return false
    const [item] = list.splice(from, 1)
    list.splice(target, 0, item)
    return true
  }
  const stepTo = (count: number, step: number) => (from: number) => {
    const to = from + step
    return to < 0 || to >= count ? null : to
  }
  const indexTo = (count: number, index: number) => () => clamp(Math.trunc(index), 0, count - 1)

  function movePage(id: string, step: number): void {
    const list = pages()
    if (moveWithin(list, id, stepTo(list.length, step))) touch()
  }

  function movePageTo(id: string, index: number): void {
    const list = pages()
    if (moveWithin(list, id, indexTo(list.length, index))) touch()
  }

  function togglePageNav(id: string): void {
    const page = pageOf(id)
    if (!page) return
    page.inNav = !page.inNav
    touch()
  }

  function setHomePage(id: string): void {
    const doc = config.value
    const page = pageOf(id)
    if (!doc || !page || page.slug === '') return
    // The former home page takes a slug while the chosen one still holds its own.
    const home = pages().find((p) => p.slug === '')
    if (home) home.slug = uniqueSlug(doc, home.title, home.id, src)
    page.slug = ''
    const list = pages()
    list.splice(list.indexOf(page), 1)
    list.unshift(page)
    touch()
  }

  function removePage(id: string): void {
    const list = pages()
    const page = pageOf(id)
    if (list.length <= 1 || !page || page.slug === '') return
    list.splice(list.indexOf(page), 1)
    if (selectedPageId.value === id && list[0]) selectPage(list[0].id)
    touch()
  }

  function duplicatePage(id: string): void {
    const doc = config.value
    const list = pages()
    const page = pageOf(id)
    if (!doc || !page) return
    const copy = deepCopy(page)
    copy.id = src.uuid()
    copy.title = `${page.title} (copie)`
    copy.slug = uniqueSlug(doc, copy.title, null, src)
    copy.blocks = (Array.isArray(copy.blocks) ? copy.blocks : []).map((b) => ({ ...b, id: src.uuid() }))
    list.splice(list.indexOf(page) + 1, 0, copy)
    selectPage(copy.id)
    touch()
  }

  // ---- blocks -------------------------------------------------------------

  function addBlock(pageId: string, type: SiteBlockType, index?: number | null): SiteBlock | null {
    const page = pageOf(pageId)
    if (!page) return null
    const blocks = blocksOf(page)
    const block = createBlock(type, src)
    if (index === undefined || index === null) blocks.push(block)
    else blocks.splice(clamp(Math.trunc(index), 0, blocks.length), 0, block)
    selectBlock(pageId, block.id)
    touch()
    return blocks.find((b) => b.id === block.id) ?? null
  }

  function removeBlock(pageId: string, blockId: string): void {
    const page = pageOf(pageId)
    if (!page) return
    const blocks = blocksOf(page)
    const i = blocks.findIndex((b) => b.id === blockId)
    if (i < 0) return
    blocks.splice(i, 1)
    if (selectedBlockId.value === blockId) selectedBlockId.value = null
    touch()
  }

  function moveBlock(pageId: string, blockId: string, step: number): void {
    const page = pageOf(pageId)
    if (!page) return
    const blocks = blocksOf(page)
    if (moveWithin(blocks, blockId, stepTo(blocks.length, step))) touch()
  }

  function moveBlockTo(pageId: string, blockId: string, index: number): void {
    const page = pageOf(pageId)
    if (!page) return
    const blocks = blocksOf(page)
    if (moveWithin(blocks, blockId, indexTo(blocks.length, index))) touch()
  }

  function duplicateBlock(pageId: string, blockId: string): void {
    const page = pageOf(pageId)
    if (!page) return
    const blocks = blocksOf(page)
    const i = blocks.findIndex((b) => b.id === blockId)
    if (i < 0) return
    const copy = { ...deepCopy(blocks[i]), id: src.uuid() }
    blocks.splice(i + 1, 0, copy)
    selectBlock(pageId, copy.id)
    touch()
  }

  return {
    pages,
    selectPage, selectBlock,
    addPage, renamePage, setPageSlug, movePage, movePageTo, togglePageNav, setHomePage, removePage, duplicatePage,
    addBlock, removeBlock, moveBlock, moveBlockTo, duplicateBlock,
  }
}
