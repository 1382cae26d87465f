import { describe, expect, test, vi } from 'vitest'
import { copyText } from './clipboard'

describe('copyText', () => {
  test('the page\'s clipboard when it takes the text', async () => {
    const writeText = vi.fn(async () => {})
    const execCommand = vi.fn(() => true)
    const ok = await copyText('https://vantel.test/lea', {
      clipboard: () => ({ writeText }),
      document: () => Object.assign(document, { execCommand }),
    })
    expect(ok).toBe(true)
    expect(writeText).toHaveBeenCalledWith('https://vantel.test/lea')
    expect(execCommand).not.toHaveBeenCalled()
  })

  test('a refused clipboard falls back to a hidden text area and the copy command, then removes it', async () => {
    const seen: string[] = []
    const execCommand = vi.fn((cmd: string) => {
      seen.push(`${cmd}:${(document.activeElement as HTMLTextAreaElement | null)?.value ?? ''}`)
      return true
    })
    const button = document.createElement('button')
    document.body.appendChild(button)
    button.focus()
    const ok = await copyText('texte', {
      clipboard: () => ({ writeText: async () => { throw new Error('NotAllowedError') } }),
      document: () => Object.assign(document, { execCommand }),
    })
    expect(ok).toBe(true)
    expect(seen).toEqual(['copy:texte'])
    expect(document.querySelector('textarea')).toBeNull()
    expect(document.activeElement).toBe(button)
    button.remove()
  })

  test('no clipboard and a failing copy command answer false', async () => {
    const ok = await copyText('x', { clipboard: () => undefined, document: () => Object.assign(document, { execCommand: () => false }) })
    expect(ok).toBe(false)
    expect(await copyText('x', { clipboard: () => undefined, document: () => undefined })).toBe(false)
  })
})
