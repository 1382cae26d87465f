// Timing helpers run inside the page (chromium or the desktop window), the
// same for the application and for the static reference page. Evaluating
// this file defines window.__bench.
window.__bench = (() => {
  const CELL = '[data-test="photo-cell"], .box'
  // After the next frame has been painted.
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  const cells = () => document.querySelectorAll(CELL).length
  // The cells' own boxes are read, not their images': a cell that skips its
  // contents while far from the view keeps them unlaid-out.
  function firstViewPainted() {
    const vh = innerHeight
    const seen = []
    for (const c of document.querySelectorAll(CELL)) {
      const r = c.getBoundingClientRect()
      if (r.top >= vh) break
      if (r.bottom > 0 && r.width > 0) seen.push(c.querySelector('img'))
    }
    return seen.length > 0 && seen.every((i) => i && i.complete && i.naturalWidth > 0 && (!i.dataset.test || i.classList.contains('loaded')))
  }
  async function until(t0, n, limit = 60000) {
    while (!(cells() === n && firstViewPainted())) {
      if (performance.now() - t0 > limit) throw new Error(`not ready after ${limit} ms: ${cells()} of ${n} cells`)
      await frame()
    }
    await frame()
    return performance.now() - t0
  }
  const timed = async (act) => {
    const t0 = performance.now()
    act()
    await frame()
    return performance.now() - t0
  }
  // The time of the next load (or failure) of an image matching `selector`.
  function nextLoad(selector, limit = 15000) {
    return new Promise((ok, fail) => {
      const done = (e) => {
        if (!(e.target instanceof HTMLImageElement) || !e.target.matches(selector)) return
        document.removeEventListener('load', done, true)
        document.removeEventListener('error', done, true)
        clearTimeout(timer)
        if (e.type === 'error') fail(new Error(`image failed: ${e.target.src.slice(0, 120)}`))
        else ok(performance.now())
      }
      const timer = setTimeout(() => fail(new Error(`no image loaded in ${limit} ms`)), limit)
      document.addEventListener('load', done, true)
      document.addEventListener('error', done, true)
    })
  }
  const LOUPE_IMG = '[data-test="loupe-img"]'
  const STATIC_IMG = '#loupe-ref img.stage-img'
  return {
    cells,
    /** In loupe mode, clicks the session row holding `name`; ms until the loupe's first large image has loaded. */
    async openInLoupe(name) {
      const row = [...document.querySelectorAll('[data-test="session-row"]')].find((r) => r.textContent.includes(name))
      const loaded = nextLoad(LOUPE_IMG, 60000)
      const t0 = performance.now()
      row.click()
      return (await loaded) - t0
    },
    /** Clicks the view switch's loupe button (the open session then shows in the loupe). */
    enterLoupe: () => document.querySelector('[data-test="view-loupe"]').click(),
    /** ArrowRight `n` times: ms from each key to the new large image loaded. */
    async loupeSteps(n) {
      const out = []
      for (let i = 0; i < n; i++) {
        const loaded = nextLoad(LOUPE_IMG)
        const t0 = performance.now()
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }))
        out.push((await loaded) - t0)
        await frame()
      }
      return out
    },
    /** ArrowRight `n` times with the inspector following: ms from each key until the loupe's and the inspector's previews have loaded. */
    async loupeStepsFollowed(n) {
      const out = []
      for (let i = 0; i < n; i++) {
        const both = Promise.all([nextLoad(LOUPE_IMG), nextLoad('[data-test="insp-preview-img"]')])
        const t0 = performance.now()
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }))
        out.push(Math.max(...(await both)) - t0)
        await frame()
      }
      return out
    },
    /** The loupe's stage, the filmstrip's thumbnails handed out and how many buttons its view holds. */
    loupeState() {
      const r = document.querySelector('[data-test="loupe-stage"]').getBoundingClientRect()
      const strip = document.querySelector('[data-test="filmstrip"]')
      return { stage: { left: r.left, top: r.top, width: r.width, height: r.height }, handed: strip.querySelectorAll('img').length,
        inView: Math.ceil(strip.clientWidth / 98) }
    },
    /**
     * The reference, a static page of the same images: the stage showing
     * previews[0] in the same box over a strip of every thumbnail (native
     * lazy loading); ms until the stage image has loaded.
     */
    async staticLoupe(previews, thumbs, stage) {
      const box = document.createElement('div')
      box.id = 'loupe-ref'
      box.style.cssText = 'position:fixed;inset:0;z-index:100000;background:#1c1a18'
      box.innerHTML = `<style>#loupe-ref .stage{position:absolute;display:flex;align-items:center;justify-content:center;padding:20px 64px;box-sizing:border-box}
#loupe-ref .stage img{max-width:100%;max-height:100%;object-fit:contain}
#loupe-ref .strip{position:absolute;left:${stage.left}px;width:${stage.width}px;top:${stage.top + stage.height}px;height:84px;display:flex;gap:6px;padding:10px;box-sizing:border-box;overflow-x:auto}
#loupe-ref .strip button{flex:none;width:92px;height:64px;padding:0;border:0;overflow:hidden}
#loupe-ref .strip img{width:100%;height:100%;object-fit:cover}</style>
<div class="stage" style="left:${stage.left}px;top:${stage.top}px;width:${stage.width}px;height:${stage.height}px"></div>
<div class="strip">${thumbs.map((t) => `<button><img loading="lazy" decoding="async" alt="" src="${t}"></button>`).join('')}</div>`
      const img = document.createElement('img')
      img.className = 'stage-img'
      img.decoding = 'async'
      const loaded = nextLoad(STATIC_IMG)
      const t0 = performance.now()
      img.src = previews[0]
      box.querySelector('.stage').append(img)
      document.body.append(box)
      return (await loaded) - t0
    },
    /** The reference's steps: the stage image's address swapped, the strip centred on the next thumbnail at once. */
    async staticSteps(previews, n) {
      const img = document.querySelector(STATIC_IMG)
      const strip = document.querySelector('#loupe-ref .strip')
      const out = []
      for (let i = 1; i <= n; i++) {
        const loaded = nextLoad(STATIC_IMG)
        const t0 = performance.now()
        img.src = previews[i]
        strip.scrollLeft = Math.max(0, 10 + i * 98 - (strip.clientWidth - 92) / 2)
        out.push((await loaded) - t0)
        await frame()
      }
      return out
    },
    /** Clicks the session row whose text holds `name`; ms until every cell is in and the first rows painted. */
    async openSession(name, n) {
      const row = [...document.querySelectorAll('[data-test="session-row"]')].find((r) => r.textContent.includes(name))
      const t0 = performance.now()
      row.click()
      return until(t0, n)
    },
    /** The static page: ms from the navigation's start to the same state. */
    async staticReady(n) {
      await until(0, n)
      return performance.now()
    },
    async density(value) {
      const input = document.querySelector('[data-test="density"]')
      return timed(() => {
        input.value = String(value)
        input.dispatchEvent(new Event('input', { bubbles: true }))
      })
    },
    /** Scrolls `selector` at `speed` px/s for `seconds`; the 95th-percentile frame time in ms. */
    async scroll(selector, speed, seconds) {
      const el = document.querySelector(selector)
      el.scrollTop = 0
      await frame()
      const gaps = []
      let last = null
      const end = performance.now() + seconds * 1000
      await new Promise((done) => {
        const step = (t) => {
          if (last !== null) {
            gaps.push(t - last)
            el.scrollTop += (speed * (t - last)) / 1000
          }
          last = t
          if (t < end && el.scrollTop + el.clientHeight < el.scrollHeight - 1) requestAnimationFrame(step)
          else done()
        }
        requestAnimationFrame(step)
      })
      gaps.sort((a, b) => a - b)
      return { p95: gaps[Math.floor(gaps.length * 0.95)] ?? 0, frames: gaps.length, reached: Math.round(el.scrollTop) }
    },
    async click(index, modifiers = {}) {
      const all = document.querySelectorAll('[data-test="photo-cell"]')
      const el = all[index < 0 ? all.length + index : index]
      return timed(() => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...modifiers })))
    },
    async selectAll() {
      return timed(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true })))
    },
    selected: () => document.querySelectorAll('[data-test="photo-cell"].selected').length,
    /** Opens the sort menu (untimed), then times choosing the entry of `key`. */
    async sort(key) {
      document.querySelector('[data-test="photo-sort"]').click()
      await frame()
      const entry = document.querySelector(`[data-test="photo-sort-entry"][data-key="${key}"]`)
      return timed(() => entry.click())
    },
    /** Boxes and image addresses of the cells, for the static reference page. */
    boxes() {
      const grid = document.querySelector('[data-test="photo-grid"]').getBoundingClientRect()
      return [...document.querySelectorAll('[data-test="photo-cell"]')].map((c) => {
        const r = c.getBoundingClientRect()
        return [r.left - grid.left, r.top - grid.top, r.width, r.height, c.querySelector('img')?.getAttribute('src') ?? '']
      })
    },
    /** The scroll area's size and the grid's offset in it. */
    frameOf() {
      const area = document.querySelector('[data-test="library-scroll"]').getBoundingClientRect()
      const grid = document.querySelector('[data-test="photo-grid"]').getBoundingClientRect()
      return { width: area.width, height: area.height, left: grid.left - area.left, top: grid.top - area.top }
    },
  }
})()
