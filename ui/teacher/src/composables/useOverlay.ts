// The overlay panel: its mode and its settings.
import { ref } from 'vue'
import { invoke, listen, type Unlisten } from '../bridge'
import { pref } from './usePrefs'

export type OverlayModus = 'aus' | 'klein' | 'gross'
const MODES: OverlayModus[] = ['aus', 'klein', 'gross']

/** The shortcut as the shell registers it: plain Ctrl+Alt+L locks the screen on most Linux desktops. */
export function overlayShortcutText(platform: string): string {
  return /Mac/i.test(platform) ? '⌘⌥L' : 'Ctrl+Alt+Shift+L'
}

export function useOverlay() {
  const modus = ref<OverlayModus>('aus')
  const ecke = pref<string>('overlay.ecke')
  const bildschirm = pref<string>('overlay.bildschirm')
  const grossAnteil = pref<number>('overlay.grossAnteil')
  const grossLage = pref<string>('overlay.grossLage')
  let off: Unlisten | null = null
  let stopped = false
  /** Counts the mode changes that arrived as events. */
  let changes = 0
  const take = (m: unknown) => {
    if (typeof m === 'string' && (MODES as string[]).includes(m)) modus.value = m as OverlayModus
  }

  async function start(): Promise<void> {
    stopped = false
    try {
      const u = await listen('overlay://modus', (m) => {
        changes++
        take(m)
      })
      if (stopped) u()
      else off = u
    } catch {
      // ignored: the mode then only comes from overlay_stand
    }
    const before = changes
    try {
      const stand = await invoke<{ modus: string }>('overlay_stand')
      // A change that came while the state was read is newer than the state.
      if (changes === before) take(stand?.modus)
    } catch {
      // no overlay state: stays "aus"
    }
  }

  function stop(): void {
    stopped = true
    off?.()
    off = null
  }

  const settings = () => ({ ecke: ecke.value, bildschirm: bildschirm.value, grossAnteil: grossAnteil.value, grossLage: grossLage.value })

  /** Activates the overlay for the running session with the stored settings; the answer says whether its shortcut is registered. */
  const activate = () => invoke<{ kuerzel: boolean; modus: string }>('overlay_aktivieren', settings())

  return {
    modus,
    ecke,
    bildschirm,
    grossAnteil,
    grossLage,
    start,
    stop,
    activate,
    setzen: (m: OverlayModus) => invoke('overlay_setzen', { modus: m }),
    shortcutText: () => overlayShortcutText(navigator.platform),
  }
}
