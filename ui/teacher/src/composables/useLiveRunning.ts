// Whether a live session runs, shared by every page of a window.
import { ref } from 'vue'
import { invoke, listen } from '../bridge'

const running = ref(false)
let started = false

export function runningFromState(payload: any): boolean {
  const phase = payload && typeof payload === 'object' ? payload.phase : undefined
  return typeof phase === 'string' && phase !== '' && phase !== 'ended'
}

export function useLiveRunning() {
  if (!started) {
    started = true
    invoke('session_current')
      .then((s) => {
        if (s) running.value = true
      })
      .catch(() => {})
    listen('session://state', (p) => {
      running.value = runningFromState(p)
    }).catch(() => {})
  }
  return { running }
}
