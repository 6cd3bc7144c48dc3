// Expert mode: an older simple-view switch is carried over once; other windows are followed.
import { followPrefs, pref } from '../composables/usePrefs'

export function migrateExpertMode(storage: Storage = localStorage): void {
  if (storage.getItem('live.simpleView') === '0') {
    pref<boolean>('ui.experte').value = true
    storage.removeItem('live.simpleView')
    storage.removeItem('live.viewHintSeen')
  }
}

export function startExpertMode(): void {
  try {
    migrateExpertMode()
  } catch {
    // storage blocked: nothing to carry over
  }
  followPrefs(['ui.experte'])
}
