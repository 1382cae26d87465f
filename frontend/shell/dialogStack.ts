// The open-dialog stack: the dialogs currently mounted, in opening order.
// Escape belongs to the most recently opened one still mounted.

const stack: symbol[] = []

export function pushDialog(): symbol {
  const id = Symbol('dialog')
  stack.push(id)
  return id
}

export function removeDialog(id: symbol): void {
  const i = stack.indexOf(id)
  if (i >= 0) stack.splice(i, 1)
}

export function isTopDialog(id: symbol): boolean {
  return stack.length > 0 && stack[stack.length - 1] === id
}

export function openDialogCount(): number {
  return stack.length
}

/**
 * True while a dialog is open: the keyboard then belongs to the dialog, and
 * the frame's shortcuts, the search keys and the screens' own keys do nothing
 * (not even prevent the key's default action).
 */
export function dialogOwnsKeys(): boolean {
  return openDialogCount() > 0
}
