// Dialogs can be moved by their title section, and Tab stays inside the topmost modal dialog.

const KEEP_VISIBLE_PX = 60
const NOT_A_HANDLE = 'button, input, select, textarea, a, [contenteditable], .q-field, .q-btn, .q-toggle, .q-checkbox'
const HANDLE = '.q-dialog .q-card > .q-card__section:first-child, .q-dialog .zv-dialog-titel'

interface Offset {
  x: number
  y: number
}
const offsets = new WeakMap<HTMLElement, Offset>()

/** The offset clamped so that at least 60 pixels of the card stay inside the window. */
export function clampOffset(
  rect: { left: number; top: number; width: number; height: number },
  current: Offset,
  wanted: Offset,
  view: { w: number; h: number },
): Offset {
  const baseLeft = rect.left - current.x
  const baseTop = rect.top - current.y
  const minX = KEEP_VISIBLE_PX - rect.width - baseLeft
  const maxX = view.w - KEEP_VISIBLE_PX - baseLeft
  const minY = -baseTop
  const maxY = view.h - KEEP_VISIBLE_PX - baseTop
  return { x: Math.min(maxX, Math.max(minX, wanted.x)), y: Math.min(maxY, Math.max(minY, wanted.y)) }
}

function move(card: HTMLElement, wanted: Offset) {
  const cur = offsets.get(card) ?? { x: 0, y: 0 }
  const o = clampOffset(card.getBoundingClientRect(), cur, wanted, { w: window.innerWidth, h: window.innerHeight })
  offsets.set(card, o)
  card.style.transform = `translate(${o.x}px, ${o.y}px)`
}

export function startDraggableDialogs(): void {
  document.addEventListener('pointerdown', (e) => {
    const target = e.target as HTMLElement | null
    if (!target || e.button !== 0 || target.closest(NOT_A_HANDLE)) return
    const handle = target.closest(HANDLE) as HTMLElement | null
    const card = handle?.closest('.q-card') as HTMLElement | null
    if (!handle || !card) return
    const start = { x: e.clientX, y: e.clientY }
    const from = offsets.get(card) ?? { x: 0, y: 0 }
    const onMove = (ev: PointerEvent) => move(card, { x: from.x + ev.clientX - start.x, y: from.y + ev.clientY - start.y })
    const onUp = () => {
      window.removeEventListener('pointermove', onMove)
      window.removeEventListener('pointerup', onUp)
    }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    e.preventDefault()
  })
  window.addEventListener('resize', () => {
    document.querySelectorAll<HTMLElement>('.q-dialog .q-card').forEach((card) => {
      const o = offsets.get(card)
      if (o) move(card, o)
    })
  })
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

export function startDialogFocus(): void {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab') return
    const dialogs = document.querySelectorAll<HTMLElement>('.q-dialog .q-dialog__inner')
    const top = dialogs[dialogs.length - 1]
    if (!top) return
    const items = [...top.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement)
    if (items.length === 0) return
    const first = items[0]
    const last = items[items.length - 1]
    const active = document.activeElement as HTMLElement | null
    const inside = active && top.contains(active)
    if (e.shiftKey && (!inside || active === first)) {
      last.focus()
      e.preventDefault()
    } else if (!e.shiftKey && (!inside || active === last)) {
      first.focus()
      e.preventDefault()
    }
  })
}
