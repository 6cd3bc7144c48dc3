// How participants' devices reach this computer: the access path and its data.
import { computed, getCurrentScope, onScopeDispose, ref } from 'vue'
import { Dialog } from 'quasar'
import { invoke } from '../bridge'
import { followPrefs, pref } from './usePrefs'

/** The maker's relay service; the environment preset replaces it. */
export const DEFAULT_RELAY_URL = 'https://relay.zentavio.de'

export type ConnMode = 'hotspot' | 'wifi' | 'router' | 'relay'
export interface Wlan {
  ssid: string
  pass: string
}

const relayUrl = ref(DEFAULT_RELAY_URL)
const CONN_KEYS = [
  'conn.mode',
  'conn.relaySaal',
  'conn.adapter',
  'conn.verified',
  'conn.wlan.hotspot',
  'conn.wlan.router',
  'conn.wlan.wifi',
  'conn.session',
  'conn.wlan.history',
]
export const HISTORY_LIMIT = 30

/** Remembers a network: a used one moves to the end, and only the most recent ones are kept. */
export function rememberNetwork(history: Record<string, string>, ssid: string, pass: string, limit = HISTORY_LIMIT): Record<string, string> {
  const entries = Object.entries(history ?? {}).filter(([name]) => name !== ssid)
  entries.push([ssid, pass])
  return Object.fromEntries(entries.slice(-limit))
}

/** Local time as year-month-day, hours and minutes (the stamp of a successful check). */
export function verifiedStamp(d = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`
}

/** Whether the relay answers at all (a relay on plain http answers with a warning and still counts). */
export function relayAnswers(url: string): Promise<boolean> {
  return invoke('relay_check', { url }).then(
    () => true,
    () => false,
  )
}

/**
 * A start refused because the relay does not answer (a hall without internet): asks whether to start
 * on the local network instead, with the refusal as the message; true when the teacher agrees.
 */
export function askLocalStart(t: (key: string) => string, message: string): Promise<boolean> {
  return new Promise((resolve) =>
    Dialog.create({
      title: t('pl.relayDownTitle'),
      message,
      cancel: { label: t('common.cancel'), flat: true, noCaps: true },
      ok: { label: t('pl.startLocal'), noCaps: true, color: 'primary' },
      persistent: true,
      class: 'zv-local-start',
    })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false)),
  )
}

export function useConnectionMode() {
  const mode = pref<ConnMode>('conn.mode')
  const relaySaal = pref<boolean>('conn.relaySaal')
  const adapter = pref<string>('conn.adapter')
  const verified = pref<Record<string, string>>('conn.verified')
  const wlan = {
    hotspot: pref<Wlan | null>('conn.wlan.hotspot'),
    router: pref<Wlan | null>('conn.wlan.router'),
    wifi: pref<Wlan | null>('conn.wlan.wifi'),
  }
  const history = pref<Record<string, string>>('conn.wlan.history')
  const isRelay = computed(() => mode.value === 'relay')
  // Connection settings and Wi-Fi data changed in another window are taken over at once.
  if (getCurrentScope()) onScopeDispose(followPrefs(CONN_KEYS))

  /** Applies the environment's relay preset; the main cockpit also picks the relay when no path was ever chosen. */
  async function applyPresets(mainCockpit: boolean): Promise<void> {
    const neverChosen = (() => {
      try {
        return localStorage.getItem('conn.mode') === null
      } catch {
        return false
      }
    })()
    try {
      const v = await invoke<{ relay_url: string | null }>('umgebung_vorgaben')
      if (v && typeof v.relay_url === 'string' && v.relay_url) relayUrl.value = v.relay_url
      if (mainCockpit && neverChosen && v?.relay_url) mode.value = 'relay'
    } catch {
      // Without presets the built-in relay address stays.
    }
  }

  return {
    mode,
    relaySaal,
    adapter,
    verified,
    wlan,
    history,
    relayUrl,
    isRelay,
    applyPresets,
    markVerified: (m: ConnMode = mode.value) => {
      verified.value = { ...verified.value, [m]: verifiedStamp() }
    },
    remember: (ssid: string, pass: string) => {
      history.value = rememberNetwork(history.value, ssid, pass)
    },
    /** What a session start needs of the access path. */
    sessionAccess: () => ({ relayUrl: isRelay.value ? relayUrl.value : null, saal: isRelay.value && relaySaal.value }),
  }
}
