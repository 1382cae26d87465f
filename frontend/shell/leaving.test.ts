import { describe, expect, test, vi } from 'vitest'
import { createFakeHost } from './host-fake'
import { bodyBytes, guardLeaving, type UnsavedWork } from './leaving'

function work(unsaved: boolean, fits: boolean) {
  let release!: () => void
  const saved = new Promise<void>((r) => (release = r))
  const w = {
    unsaved: vi.fn(() => unsaved),
    save: vi.fn(() => saved),
    fitsKeepAlive: vi.fn(() => fits),
    sendKeepAlive: vi.fn(),
  } satisfies UnsavedWork
  return { w, release }
}

function guarded(unsaved: boolean, fits: boolean) {
  const host = createFakeHost()
  const win = new EventTarget() as unknown as Window
  const { w, release } = work(unsaved, fits)
  const off = guardLeaving(w, { host, window: win })
  const leave = () => {
    const ev = new Event('beforeunload', { cancelable: true })
    win.dispatchEvent(ev)
    return ev.defaultPrevented
  }
  const hide = () => win.dispatchEvent(new Event('pagehide'))
  return { host, w, release, off, leave, hide }
}

describe('leaving the page with work not on the service', () => {
  test.each([
    // unsaved, fits a keep-alive request → asks before leaving, sent as the page goes, saved before the window closes
    [false, true, false, false, false],
    [true, true, false, true, true],
    [true, false, true, false, true],
  ])('unsaved %s, fits %s: asks %s, keep-alive %s, the window waits %s', async (unsaved, fits, asks, keepAlive, waits) => {
    const g = guarded(unsaved, fits)
    expect(g.leave()).toBe(asks)
    // Asking also sends it the plain way meanwhile.
    expect(g.w.save).toHaveBeenCalledTimes(asks ? 1 : 0)
    g.hide()
    expect(g.w.sendKeepAlive).toHaveBeenCalledTimes(keepAlive ? 1 : 0)
    g.w.save.mockClear()
    let closed = false
    const closing = g.host.close().then(() => (closed = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(g.w.save).toHaveBeenCalledTimes(waits ? 1 : 0)
    expect(closed).toBe(!waits)
    g.release()
    await closing
    expect(closed).toBe(true)
  })

  test('removed, it guards nothing', async () => {
    const g = guarded(true, false)
    g.off()
    expect(g.leave()).toBe(false)
    g.hide()
    await g.host.close()
    expect([g.w.save.mock.calls.length, g.w.sendKeepAlive.mock.calls.length]).toEqual([0, 0])
  })

  test('bodies are counted in UTF-8 bytes, as the engines limit them', () => {
    expect(bodyBytes('abc')).toBe(3)
    expect(bodyBytes('été')).toBe(5)
    expect(bodyBytes('«\u00a0»')).toBe(6)
  })
})
