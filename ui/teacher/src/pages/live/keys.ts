// Which key presses the live cockpit's shortcuts may take: plain keys only, never while the teacher
// types in a field or works in a dialog or menu.

export interface KeyLike {
  key: string
  ctrlKey?: boolean
  metaKey?: boolean
  altKey?: boolean
  target?: EventTarget | null
}

function inField(target: EventTarget | null | undefined): boolean {
  const el = target as HTMLElement | null | undefined
  if (!el || typeof el.closest !== 'function') return false
  return el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null
}

function overlayOpen(doc: Document | undefined): boolean {
  return !!doc?.querySelector('.q-dialog, .q-menu')
}

/** True when a shortcut may act on this key press. */
export function shortcutAllowed(e: KeyLike, doc: Document | undefined = globalThis.document): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey) return false
  if (inField(e.target)) return false
  return !overlayOpen(doc)
}
