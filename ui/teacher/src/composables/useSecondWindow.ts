// The main cockpit and the optional second cockpit ("cockpit2").
import { computed, getCurrentScope, onScopeDispose } from 'vue'
import { emit_to, invoke, listen, windowLabel, type Unlisten } from '../bridge'

export const SECOND_LABEL = 'cockpit2'

export function dialogOpen(doc: Document = document): boolean {
  return doc.querySelector('.q-dialog') !== null
}

let stopBusyWatcher: (() => void) | null = null

/** In the second window: tells the backend whenever a dialog opens or the last one closes. */
export function watchBusy(report: (busy: boolean) => void = (busy) => void invoke('second_window_busy', { busy }).catch(() => {})): () => void {
  let last = dialogOpen()
  const observer = new MutationObserver(() => {
    const now = dialogOpen()
    if (now !== last) {
      last = now
      report(now)
    }
  })
  observer.observe(document.body, { childList: true, subtree: true })
  return () => observer.disconnect()
}

export function useSecondWindow() {
  const label = windowLabel()
  const isSecond = computed(() => label === SECOND_LABEL)

  /** Opens a route in the second window, creating the window when needed. */
  async function openInSecond(route: string): Promise<void> {
    await invoke('second_window_open', { route })
    await emit_to(SECOND_LABEL, 'cockpit://seite', route)
  }

  /** Reloads a page's data when this cockpit gets the focus again, unless a dialog is open. */
  function onRefocus(reload: () => void): void {
    let off: Unlisten | null = null
    let gone = false
    listen('cockpit://refocus', (focused) => {
      if (focused === label && !dialogOpen()) reload()
    })
      .then((u) => (gone ? u() : (off = u)))
      .catch(() => {})
    if (getCurrentScope())
      onScopeDispose(() => {
        gone = true
        off?.()
      })
  }

  function startBusyWatcher(): void {
    if (isSecond.value && !stopBusyWatcher) stopBusyWatcher = watchBusy()
  }

  return { label, isSecond, openInSecond, onRefocus, startBusyWatcher }
}
