// The live page's two clocks: the countdown of what is open and the lesson's elapsed time, both
// ticking on the local clock between the snapshots the server sends.
import { computed, ref, watch, type Ref } from 'vue'
import { formatElapsed, lessonClock, remainingSeconds } from './clock'

export function useLiveClocks(snapshot: Record<string, any>, paused: Ref<boolean>, openDeadline: Ref<number | null>) {
  const localNow = ref(Date.now())
  const receivedAt = ref(Date.now())
  watch(
    () => snapshot.server_now_ms,
    () => (receivedAt.value = Date.now()),
  )
  const countdownS = computed(() => {
    if (openDeadline.value === null && snapshot.paused_remaining_ms == null) return null
    const serverNow = Number(snapshot.server_now_ms ?? receivedAt.value) + (paused.value ? 0 : localNow.value - receivedAt.value)
    return remainingSeconds(openDeadline.value, serverNow, paused.value ? snapshot.paused_remaining_ms : null)
  })

  // Set when the page learns how long the session has run.
  const clock = ref<ReturnType<typeof lessonClock> | null>(null)
  const elapsedText = computed(() => {
    void localNow.value
    return clock.value ? formatElapsed(clock.value.seconds()) : formatElapsed(0)
  })
  watch(paused, (p) => clock.value?.pause(p))
  const ticker = setInterval(() => (localNow.value = Date.now()), 500)
  return { countdownS, clock, elapsedText, stopTicking: () => clearInterval(ticker) }
}
