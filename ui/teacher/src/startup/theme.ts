// The light or dark look of the cockpit windows, following changes made in other windows.
import { Dark } from 'quasar'
import { watch } from 'vue'
import { followPrefs, pref } from '../composables/usePrefs'

export function applyTheme(theme: string): void {
  Dark.set(theme === 'dark' ? true : theme === 'auto' ? 'auto' : false)
}

export function startTheme(): void {
  const theme = pref<string>('zentavio.theme')
  applyTheme(theme.value)
  watch(theme, (v) => applyTheme(v))
  followPrefs(['zentavio.theme'])
}
