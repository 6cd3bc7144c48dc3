// A drag on a resize handle: reports the pointer's horizontal distance from its start until it is let go.
export function dragX(ev: PointerEvent, moved: (dx: number) => void): void {
  ev.preventDefault()
  const startX = ev.clientX
  const move = (e: PointerEvent) => moved(e.clientX - startX)
  const up = () => {
    window.removeEventListener('pointermove', move)
    window.removeEventListener('pointerup', up)
  }
  window.addEventListener('pointermove', move)
  window.addEventListener('pointerup', up)
}
