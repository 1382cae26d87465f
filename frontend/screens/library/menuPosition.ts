// Where the session menu is drawn: at the pointer, pulled in so that a menu
// of 208 × 296 px keeps 8 px from the right and bottom edges of the window
// (no clamp on the left or top).
export const MENU_WIDTH = 208
export const MENU_HEIGHT = 296
const MARGIN = 8

export function menuPosition(x: number, y: number, innerWidth: number, innerHeight: number): { left: number; top: number } {
  return { left: Math.min(x, innerWidth - MENU_WIDTH - MARGIN), top: Math.min(y, innerHeight - MENU_HEIGHT - MARGIN) }
}
