// Which keys the window-wide shortcuts may take. A key belongs first to the element it was typed
// into when that element acts on it itself, and to any handler that has already taken it.

/** Text fields, selects and editable content take every key. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || target.isContentEditable
}

const ARROW_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']
// Widgets that move or choose with the arrow keys; found from any item inside them as well.
const ARROW_WIDGETS = [
  'slider',
  'spinbutton',
  'menu',
  'menubar',
  'listbox',
  'radiogroup',
  'tablist',
  'combobox',
  'tree',
  'grid',
]
  .map((role) => `[role="${role}"]`)
  .join(', ')
// Controls that Space and Enter press.
const PRESSABLE = [
  'button',
  'summary',
  ...['button', 'checkbox', 'switch', 'radio', 'tab', 'option', 'menuitem', 'menuitemcheckbox', 'menuitemradio'].map(
    (role) => `[role="${role}"]`,
  ),
].join(', ')

function usedByTarget(key: string, target: Element): boolean {
  if (ARROW_KEYS.includes(key)) return target.closest(ARROW_WIDGETS) !== null
  if (key === ' ' || key === 'Enter') return target.closest(PRESSABLE) !== null
  return false
}

/**
 * Whether a window-wide shortcut must leave this key alone: its default action was prevented
 * already, or its target is a text field or a control that uses this key itself.
 */
export function keyBelongsElsewhere(event: KeyboardEvent): boolean {
  if (event.defaultPrevented) return true
  const target = event.target
  if (!(target instanceof Element)) return false
  return isTextEntry(target) || usedByTarget(event.key, target)
}
