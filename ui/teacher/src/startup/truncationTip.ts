// Text cut off by an ellipsis or a line clamp shows itself in full after a short hover.

const DELAY_MS = 350
const GAP_PX = 6
const MARGIN_PX = 4

export function isCut(el: HTMLElement): boolean {
  const style = getComputedStyle(el)
  if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) return true
  const clamp = style.getPropertyValue('-webkit-line-clamp')
  return clamp !== '' && clamp !== 'none' && el.scrollHeight > el.clientHeight + 1
}

/** The cut-off element at or up to four levels above the target, outside any data-kurz-aus. */
export function cutElement(target: HTMLElement | null): HTMLElement | null {
  if (!target || target.closest('[data-kurz-aus]')) return null
  let el: HTMLElement | null = target
  for (let i = 0; el && i < 5; i++, el = el.parentElement) if (isCut(el)) return el
  return null
}

/** Where the tip goes: 6 px below (or above), kept 4 px inside the window. */
export function placeTip(anchor: DOMRect, tip: { width: number; height: number }, view: { w: number; h: number }, preferAbove: boolean) {
  const below = anchor.bottom + GAP_PX
  const above = anchor.top - GAP_PX - tip.height
  const fitsBelow = below + tip.height <= view.h - MARGIN_PX
  let top = preferAbove || !fitsBelow ? above : below
  top = Math.max(MARGIN_PX, Math.min(top, view.h - MARGIN_PX - tip.height))
  const left = Math.max(MARGIN_PX, Math.min(anchor.left, view.w - MARGIN_PX - tip.width))
  return { top, left }
}

export function startTruncationTip(): void {
  const tip = document.createElement('div')
  tip.className = 'zv-kurz-tip'
  tip.setAttribute('role', 'tooltip')
  tip.hidden = true
  document.body.appendChild(tip)
  let timer: ReturnType<typeof setTimeout> | null = null
  let current: HTMLElement | null = null

  const hide = () => {
    if (timer) clearTimeout(timer)
    timer = null
    current = null
    tip.hidden = true
  }
  const show = (el: HTMLElement) => {
    tip.textContent = (el.innerText || el.textContent || '').trim()
    if (!tip.textContent) return
    tip.hidden = false
    const otherTip = document.querySelector('.q-tooltip') !== null
    const { top, left } = placeTip(el.getBoundingClientRect(), tip.getBoundingClientRect(), { w: window.innerWidth, h: window.innerHeight }, otherTip)
    tip.style.top = `${top}px`
    tip.style.left = `${left}px`
  }

  document.addEventListener('mouseover', (e) => {
    const el = cutElement(e.target as HTMLElement)
    if (el === current) return
    hide()
    if (!el) return
    current = el
    timer = setTimeout(() => show(el), DELAY_MS)
  })
  for (const ev of ['mousedown', 'keydown', 'wheel']) document.addEventListener(ev, hide, true)
  window.addEventListener('scroll', hide, true)
  window.addEventListener('blur', hide)
  document.documentElement.addEventListener('mouseleave', hide)
}
