// The large overlay shows the beamer at 1280 × 720, scaled to the panel's width less its margins.
export const MIRROR_W = 1280
export const MIRROR_H = 720
export const MIRROR_MARGIN = 16

export function mirrorScale(panelWidth: number): number {
  const s = (panelWidth - 2 * MIRROR_MARGIN) / MIRROR_W
  return Number.isFinite(s) ? Math.max(0.1, s) : 0.1
}
