// Exchange files: the proposed file name of an export and the queue of files handed to the application.
import { getCurrentScope, onScopeDispose } from 'vue'

export const ZVX_EVENT = 'zentavio:zvx-datei'

/** "ZentaVio_" + the cleaned name (at most 60 characters, "Export" when empty) + "_" + the date + ".zvx". */
export function proposedFileName(name: string, today = new Date()): string {
  const cleaned = (name ?? '')
    .replace(/[\\/:*?"<>|]/g, '-')
    .replace(/\s+/g, ' ')
    .trim()
  const cut = [...cleaned].slice(0, 60).join('') || 'Export'
  const p = (n: number) => String(n).padStart(2, '0')
  const date = `${today.getFullYear()}-${p(today.getMonth() + 1)}-${p(today.getDate())}`
  return `ZentaVio_${cut}_${date}.zvx`
}

/** Takes the next queued exchange file, oldest first. */
export function takeQueuedFile(win: Window = window): string | null {
  const queue = win.__zvxDateien
  if (!queue || queue.length === 0) return null
  return queue.shift() ?? null
}

export function useZvx() {
  /** Calls handle for every queued file, one after the other, now and whenever new files arrive. */
  function onQueuedFiles(handle: (path: string) => Promise<unknown>): void {
    let busy = false
    const drain = async () => {
      if (busy) return
      busy = true
      try {
        for (let path = takeQueuedFile(); path !== null; path = takeQueuedFile()) await handle(path).catch(() => {})
      } finally {
        busy = false
      }
    }
    window.addEventListener(ZVX_EVENT, drain)
    if (getCurrentScope()) onScopeDispose(() => window.removeEventListener(ZVX_EVENT, drain))
    void drain()
  }
  return { proposedFileName, takeQueuedFile, onQueuedFiles }
}
