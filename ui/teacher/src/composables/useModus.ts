// Expert mode: off, pages show only what questions, playlist and session need.
import { computed } from 'vue'
import { pref } from './usePrefs'

export function useModus() {
  const experte = pref<boolean>('ui.experte')
  const hinweisGesehen = pref<boolean>('ui.modusHinweisGesehen')
  return {
    experte,
    einfach: computed(() => !experte.value),
    hinweisGesehen,
    toggle: () => {
      experte.value = !experte.value
    },
  }
}
