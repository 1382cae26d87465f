// Whether a key press belongs to a text field: screen shortcuts leave the
// keys typed in a text input, a text area or editable content alone.

// Inputs that take no typed text: their keys are not typing.
const NOT_TEXT = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit'])

export function isTypingTarget(target: EventTarget | null | undefined): boolean {
  const el = target as HTMLElement | null | undefined
  if (!el || typeof el !== 'object' || typeof el.tagName !== 'string') return false
  if (el.isContentEditable) return true
  const tag = el.tagName.toUpperCase()
  if (tag === 'TEXTAREA') return true
  if (tag !== 'INPUT') return false
  return !NOT_TEXT.has(((el as HTMLInputElement).type || 'text').toLowerCase())
}
