// The session defaults shared by the start dialog, the live cockpit and the settings.
import { pref } from './usePrefs'

export function useSessionPrefs() {
  return {
    prios: pref<string>('session.prios'),
    beamerOnStart: pref<boolean>('session.beamerOnStart'),
    beamerOnEnd: pref<boolean>('session.beamerOnEnd'),
    timerDefault: pref<boolean>('session.timerDefault'),
    timerLock: pref<boolean>('session.timerLock'),
    reviewDefault: pref<boolean>('session.reviewDefault'),
    followupDefault: pref<number>('session.followupDefault'),
    beamerFitDefault: pref<boolean>('session.beamerFitDefault'),
    beamerQrTopDefault: pref<boolean>('session.beamerQrTopDefault'),
    beamerWifiQrDefault: pref<boolean>('session.beamerWifiQrDefault'),
    feedNamesDefault: pref<boolean>('session.feedNamesDefault'),
  }
}
