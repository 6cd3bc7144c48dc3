// The cockpit's timer (switch and seconds) for the tools beside the question flow, so that what
// they open runs under the same deadline as a question opened with the main action.
import { inject, provide, type InjectionKey } from 'vue'

const KEY: InjectionKey<() => number | null> = Symbol('liveTimer')

export function provideLiveTimer(seconds: () => number | null): void {
  provide(KEY, seconds)
}

/** The deadline in seconds to open with, null when the timer is off or no cockpit provides one. */
export function useLiveTimer(): () => number | null {
  return inject(KEY, () => null)
}
