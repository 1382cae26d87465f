import { afterEach, describe, expect, test, vi } from 'vitest'
import { copyText, type ClipboardDeps } from './clipboard'
import { createCopyMarker } from './copyMarker'

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('copyText', () => {
  const withDoc = (clipboard: ClipboardDeps['clipboard']): ClipboardDeps => ({ clipboard, document: () => document })

  test('the page clipboard first', async () => {
    const writeText = vi.fn(async () => {})
    expect(await copyText('abc', withDoc(() => ({ writeText })))).toBe(true)
    expect(writeText).toHaveBeenCalledWith('abc')
  })

  test('refused, or missing: a hidden text area and the copy command, focus given back, nothing left behind', async () => {
    const field = document.body.appendChild(document.createElement('input'))
    field.focus()
    let copied = ''
    document.execCommand = vi.fn((cmd: string) => {
      const area = document.querySelector('textarea')!
      copied = cmd === 'copy' ? area.value : ''
      return true
    }) as typeof document.execCommand
    expect(await copyText('Bonjour\nCode', withDoc(() => ({ writeText: async () => { throw new Error('denied') } })))).toBe(true)
    expect(copied).toBe('Bonjour\nCode')
    expect(document.querySelector('textarea')).toBeNull()
    expect(document.activeElement).toBe(field)
    expect(await copyText('x', withDoc(() => undefined))).toBe(true)
  })

  test('nothing works: false, never a failure', async () => {
    document.execCommand = vi.fn(() => false) as typeof document.execCommand
    expect(await copyText('x', withDoc(() => undefined))).toBe(false)
    expect(await copyText('x', { clipboard: () => undefined, document: () => undefined })).toBe(false)
  })
})

describe('the copy marker', () => {
  test('the same button twice: its feedback ends with the first copy\'s time; a failed copy changes nothing', async () => {
    vi.useFakeTimers()
    let ok = true
    const m = createCopyMarker(1600, async () => ok)
    await m.copy('a', 'one')
    await vi.advanceTimersByTimeAsync(1000)
    await m.copy('a', 'one')
    await vi.advanceTimersByTimeAsync(600)
    expect(m.marker.value).toBe('')
    ok = false
    await m.copy('b', 'two')
    expect(m.marker.value).toBe('')
    ok = true
    await m.copy('b', 'two')
    m.dispose()
    await vi.advanceTimersByTimeAsync(5000)
    expect(m.marker.value).toBe('two')
  })
})
