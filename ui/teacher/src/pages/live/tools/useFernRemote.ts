// The phone remote: pairing, the connection status while the dialog is open, and the stand the phone
// shows, sent whenever it changes while the remote is active.
import { computed, getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'
import { invoke } from '../../../bridge'
import { phoneConnected, type FernStand } from './fernStand'
import { run } from './toolCommand'

export const FERN_POLL_MS = 1500

export function useFernRemote(stand: Ref<FernStand>, now: () => number = Date.now) {
  const active = ref(false)
  const pairing = ref<Record<string, any> | null>(null)
  const status = ref<Record<string, any> | null>(null)
  const connected = computed(() => phoneConnected(status.value, now()))
  let timer: ReturnType<typeof setInterval> | null = null

  async function poll() {
    try {
      status.value = await invoke('fern_status')
    } catch {
      status.value = null
    }
    // Wrong guesses replace the pending code by a longer one: the dialog shows the code that holds.
    const code = status.value?.code
    if (pairing.value && typeof code === 'string' && code !== pairing.value.code) pairing.value = { ...pairing.value, code }
  }

  function startPolling() {
    stopPolling()
    void poll()
    timer = setInterval(() => void poll(), FERN_POLL_MS)
  }
  function stopPolling() {
    if (timer) clearInterval(timer)
    timer = null
  }

  async function newCode() {
    const r = await run<Record<string, any>>('fern_code_neu')
    if (!r.ok) return
    pairing.value = r.value
    active.value = true
    await sendStand()
  }

  /** Dialog opened: poll, and pair a phone unless one is signed in. */
  async function opened() {
    startPolling()
    await poll()
    if (!status.value?.angemeldet) await newCode()
  }

  async function end() {
    await run('fern_beenden')
    active.value = false
    pairing.value = null
    await poll()
  }

  const sendStand = () => (active.value ? invoke('fern_stand', { stand: stand.value }).catch(() => {}) : Promise.resolve())
  watch(stand, () => void sendStand(), { deep: true })

  // A phone paired before the page opened keeps its remote.
  void (async () => {
    await poll()
    if (status.value?.angemeldet || status.value?.code_offen) {
      active.value = true
      await sendStand()
    }
  })()

  if (getCurrentScope()) onScopeDispose(stopPolling)
  return { active, pairing, status, connected, opened, closed: stopPolling, newCode, end }
}
