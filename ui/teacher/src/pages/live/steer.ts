// Projector control from the cockpit: the events that scroll, pan and zoom the beamer page.
import { emit } from '../../bridge'
import { BEAMER_EVENTS } from '../../beamer/protocol'
import { zoomIn, zoomOut } from '../../beamer/screen'
import type { BeamerView } from '../../beamer/protocol'

export const scrollBeamer = (dir: number) => emit(BEAMER_EVENTS.scroll, { dir })
export const panBeamer = (dx: number, dy: number) => emit(BEAMER_EVENTS.pan, { dx, dy })
export const zoomBeamer = (zoom: number, ax = 0.5, ay = 0.5) => emit(BEAMER_EVENTS.zoom, { zoom, ax, ay })
export async function resetBeamer() {
  await emit(BEAMER_EVENTS.focus, { index: null })
  await zoomBeamer(1)
  await scrollBeamer(0)
}

/** A key inside the projector control; true when it was used. */
export function steerKey(key: string, view: BeamerView): boolean {
  const zoomed = view.zoom > 1
  switch (key) {
    case 'PageDown':
      void scrollBeamer(1)
      return true
    case 'PageUp':
      void scrollBeamer(-1)
      return true
    case 'ArrowDown':
    case 'ArrowUp': {
      const d = key === 'ArrowDown' ? 1 : -1
      void (zoomed ? panBeamer(0, d * 0.1) : scrollBeamer(d))
      return true
    }
    case 'ArrowLeft':
    case 'ArrowRight':
      if (!zoomed) return false
      void panBeamer(key === 'ArrowRight' ? 0.1 : -0.1, 0)
      return true
    case '+':
    case '=':
      void zoomBeamer(zoomIn(view.zoom))
      return true
    case '-':
      void zoomBeamer(zoomOut(view.zoom))
      return true
    case '0':
      void resetBeamer()
      return true
  }
  return false
}

/** The mouse wheel over the mirror, at most one step per 120 ms. */
export function wheelStep(
  e: { deltaX: number; deltaY: number; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  view: BeamerView,
  at: { ax: number; ay: number },
) {
  if (e.ctrlKey || e.metaKey) return { kind: 'zoom' as const, zoom: e.deltaY < 0 ? zoomIn(view.zoom) : zoomOut(view.zoom), ...at }
  const sideways = e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)
  const d = (sideways ? e.deltaX || e.deltaY : e.deltaY) > 0 ? 1 : -1
  return sideways ? { kind: 'pan' as const, dx: d * 0.2, dy: 0 } : { kind: 'scroll' as const, dir: d * 0.3 }
}
