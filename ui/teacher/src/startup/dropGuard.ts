// Files dragged over a window are refused unless a page took the drag; a stray drop does nothing.

export function startDropGuard(target: Window = window): void {
  target.addEventListener('dragover', (e) => {
    if (e.defaultPrevented) return
    e.preventDefault()
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none'
  })
  target.addEventListener('drop', (e) => {
    if (!e.defaultPrevented) e.preventDefault()
  })
}
