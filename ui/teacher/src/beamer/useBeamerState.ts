// The beamer's side of the cockpit-to-beamer protocol: its display state, the events that change
// it, the connection data it polls (real beamer) or receives (mirror), and the state it hands to
// mirrors on request. The page only renders what this holds.
import { getCurrentScope, onScopeDispose, reactive, ref } from 'vue'
import { emit, invoke, listen, mirrorClock, type Unlisten } from '../bridge'
import { pref } from '../composables/usePrefs'
import { BEAMER_EVENTS, CONNECTION_FIELDS, EVENTS, ZUSTAND_FIELDS } from './protocol'
import { accessPath, shownWifiName, wifiQrFor } from './screen'
import { str } from './values'

export const PICKED_MS = 5000
export const POLL_MS = 5000
export const MIRROR_FALLBACK_MS = 1500
export const TICK_MS = 500

export interface DisplayState {
  review: Record<string, any> | null
  paused: boolean
  pauseTalk: boolean
  groupsView: boolean
  peopleMode: 'groups' | 'all'
  compare: Record<string, any> | null
  showNames: boolean
  showTasks: boolean
  curatedAnswer: Record<string, any> | null
  clusterView: Record<string, any> | null
  scenario: { title: string; text: string } | null
  qrTop: boolean
  wifiQrCorner: boolean
  fitContent: boolean
  showSolution: boolean
  unitMode: string
  unitQuestionSq: number | null
  plenumBySq: Record<string, unknown>
  qr: string
  joinUrl: string
  saalQr: string
  saalUrl: string
  isRelay: boolean
  beamerCourseId: number | null
  wifiSsid: string
  wlanQr: string
  wlanQrSsid: string
}

export function emptyDisplay(defaults: { fit?: boolean; qrTop?: boolean; wifiQr?: boolean } = {}): DisplayState {
  return {
    review: null,
    paused: false,
    pauseTalk: false,
    groupsView: false,
    peopleMode: 'groups',
    compare: null,
    showNames: true,
    showTasks: true,
    curatedAnswer: null,
    clusterView: null,
    scenario: null,
    qrTop: defaults.qrTop ?? false,
    wifiQrCorner: defaults.wifiQr ?? false,
    fitContent: defaults.fit ?? true,
    showSolution: false,
    unitMode: 'preamble',
    unitQuestionSq: null,
    plenumBySq: {},
    qr: '',
    joinUrl: '',
    saalQr: '',
    saalUrl: '',
    isRelay: false,
    beamerCourseId: null,
    wifiSsid: '',
    wlanQr: '',
    wlanQrSsid: '',
  }
}

const isObj = (v: unknown): v is Record<string, any> => !!v && typeof v === 'object' && !Array.isArray(v)

/** Pure: what one cockpit event does to the display state. Returns false for unknown events. */
export function applyBeamerEvent(s: DisplayState, event: string, p: any): boolean {
  const E = BEAMER_EVENTS
  switch (event) {
    case E.review:
      s.review = isObj(p) ? p : null
      s.showSolution = false
      return true
    case E.solution:
      s.showSolution = !!p?.show
      return true
    case E.answer: {
      const has = isObj(p) && (str(p.text) || p.sketch || str(p.image))
      s.curatedAnswer = has ? p : null
      return true
    }
    case E.clusters:
      s.clusterView = isObj(p) && Array.isArray(p.groups) ? p : null
      return true
    case E.scenario:
      s.scenario = isObj(p) && str(p.text) ? { title: str(p.title), text: str(p.text) } : null
      return true
    case E.unit:
      s.unitMode = str(p?.mode) || 'preamble'
      s.unitQuestionSq = typeof p?.sq_id === 'number' ? p.sq_id : null
      return true
    case E.groupsShow:
      s.groupsView = true
      s.peopleMode = 'groups'
      return true
    case E.people:
      s.groupsView = !!p?.show
      s.peopleMode = p?.mode === 'all' ? 'all' : 'groups'
      return true
    case E.groups:
      s.showNames = p?.names !== false
      s.showTasks = p?.tasks !== false
      return true
    case E.compare:
      s.compare = isObj(p) && p.sq_id !== null && p.sq_id !== undefined ? p : null
      return true
    case E.clear:
      s.review = null
      s.compare = null
      s.scenario = null
      s.curatedAnswer = null
      s.clusterView = null
      s.groupsView = false
      s.showSolution = false
      return true
    case E.fit:
      s.fitContent = !!p?.on
      return true
    case E.qr:
      s.qrTop = !!p?.top
      return true
    case E.wifiQr:
      s.wifiQrCorner = !!p?.on
      return true
    case E.plenum:
      if (isObj(p) && (typeof p.sq_id === 'number' || typeof p.sq_id === 'string')) s.plenumBySq = { ...s.plenumBySq, [String(p.sq_id)]: p.payload }
      return true
    default:
      return false
  }
}

/** Pure: an open question, block or stations end the cockpit's extra views. */
export function clearForRunning(s: DisplayState): void {
  s.groupsView = false
  s.compare = null
  s.curatedAnswer = null
  s.clusterView = null
  s.scenario = null
}

/** Pure: takes a received display state (the solution flag last, so it follows the look-back). */
export function applyZustand(s: DisplayState, z: unknown): void {
  if (!isObj(z)) return
  for (const k of ZUSTAND_FIELDS) if (k !== 'showSolution' && k in z) (s as any)[k] = z[k]
  if ('showSolution' in z) s.showSolution = !!z.showSolution
}

export interface BeamerStateOptions {
  mirror: boolean
  /** The snapshot of the running session (live). */
  snapshot: Record<string, any>
}

export function useBeamerState(opts: BeamerStateOptions) {
  const fitDefault = pref<boolean>('session.beamerFitDefault')
  const qrTopDefault = pref<boolean>('session.beamerQrTopDefault')
  const wifiDefault = pref<boolean>('session.beamerWifiQrDefault')
  const defaults = () => ({ fit: fitDefault.value, qrTop: qrTopDefault.value, wifiQr: wifiDefault.value })
  const display = reactive<DisplayState>(emptyDisplay(defaults()))
  const picked = ref<string | null>(null)
  /** The join code as session_current gives it, for a mirror that has no snapshot yet. */
  const sessionCode = ref('')
  const bigQr = ref(false)
  const now = ref(Date.now())
  const offs: Unlisten[] = []
  const timers: ReturnType<typeof setTimeout>[] = []
  let pickedTimer: ReturnType<typeof setTimeout> | null = null
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let gotZustand = false
  let alive = true
  let lastWifiContent = ''
  let lastConnection = ''
  let code = ''
  let runningKey = ''

  const zustand = () => Object.fromEntries(ZUSTAND_FIELDS.map((k) => [k, (display as any)[k]]))
  const connection = () => Object.fromEntries(CONNECTION_FIELDS.map((k) => [k, (display as any)[k]]))
  const sendConnectionIfChanged = () => {
    if (opts.mirror) return
    const text = JSON.stringify(connection()) + sessionCode.value
    if (text === lastConnection) return
    lastConnection = text
    void emit(EVENTS.zustand, { ...connection(), code: sessionCode.value })
  }

  /** Reads the connection data of the running session; without a session they stay as they were. */
  async function readConnection(): Promise<void> {
    let cur: Record<string, any> | null = null
    try {
      cur = await invoke<Record<string, any> | null>('session_current')
    } catch {
      return
    }
    if (!alive) return
    if (isObj(cur)) {
      sessionCode.value = str(cur.code)
      display.qr = str(cur.qr_svg)
      display.joinUrl = str(cur.join_url)
      display.saalQr = str(cur.saal_qr_svg)
      display.saalUrl = str(cur.saal_url)
      display.isRelay = cur.relay === true
      display.beamerCourseId = typeof cur.course_id === 'number' ? cur.course_id : null
      if (typeof cur.paused === 'boolean') display.paused = cur.paused
      if (typeof cur.pause_talk === 'boolean') display.pauseTalk = cur.pause_talk
    }
    if (opts.mirror) return
    await readWifi(isObj(cur))
    sendConnectionIfChanged()
  }

  async function readWifi(running: boolean): Promise<void> {
    const path = accessPath({
      running,
      relay: display.isRelay,
      saalQr: display.saalQr,
      sessionConn: pref<any>('conn.session').value,
      prefMode: pref<string>('conn.mode').value,
      wlan: { hotspot: pref<any>('conn.wlan.hotspot').value, router: pref<any>('conn.wlan.router').value, wifi: pref<any>('conn.wlan.wifi').value },
    })
    let current: { status?: string; ssid?: string } | null = null
    if (path.mode === 'wifi' || path.mode === 'saal') {
      try {
        current = await invoke('wifi_ssid')
      } catch {
        current = null
      }
    }
    display.wifiSsid = shownWifiName(path.mode, current)
    const content = wifiQrFor(path, current?.status === 'ok' ? str(current.ssid) : '')
    if (!content) {
      lastWifiContent = ''
      display.wlanQr = ''
      display.wlanQrSsid = ''
      return
    }
    // The network password is meant for the room; it is never logged.
    if (content === lastWifiContent) return
    try {
      const svg = await invoke<string | { svg?: string }>('qr_svg_for', { data: content })
      display.wlanQr = typeof svg === 'string' ? svg : str(svg?.svg)
      display.wlanQrSsid = path.ssid
      lastWifiContent = content
    } catch {
      display.wlanQr = ''
    }
  }

  /** A new join code is a new session: everything shown so far goes. */
  function onSnapshot(): void {
    const c = str(opts.snapshot.join_code)
    if (c && c !== code) {
      const first = code === ''
      code = c
      if (!first) Object.assign(display, emptyDisplay(defaults()))
      if (!opts.mirror) void readConnection()
    }
    if (opts.snapshot.phase === 'ended') {
      Object.assign(display, { ...emptyDisplay(defaults()), ...connection() })
      bigQr.value = false
    }
    // Something newly running on the wall ends the cockpit's extra views, once.
    const running = [opts.snapshot.active?.sq_id, opts.snapshot.active_unit?.complex_id, (opts.snapshot.stations ?? []).length > 0]
    const key = JSON.stringify(running)
    if (key !== runningKey) {
      runningKey = key
      if (running[0] != null || running[1] != null || running[2]) clearForRunning(display)
    }
  }

  function showPicked(label: unknown): void {
    if (typeof label !== 'string' || !label) return
    picked.value = label
    if (pickedTimer) clearTimeout(pickedTimer)
    pickedTimer = setTimeout(() => (picked.value = null), PICKED_MS)
  }

  async function sub(event: string, handler: (p: any) => void): Promise<void> {
    try {
      const off = await listen(event, handler)
      if (alive) offs.push(off)
      else off()
    } catch {
      // A failed subscription is ignored.
    }
  }

  async function start(): Promise<void> {
    const protocol = Object.values(BEAMER_EVENTS).filter((e) => e !== BEAMER_EVENTS.picked)
    for (const e of protocol) await sub(e, (p) => applyBeamerEvent(display, e, p))
    await sub(BEAMER_EVENTS.picked, (p) => showPicked(p?.label))
    await sub(BEAMER_EVENTS.qrBig, (p) => (bigQr.value = !!p?.on))
    await sub(EVENTS.pause, (p) => {
      display.paused = !!p?.paused
      display.pauseTalk = !!p?.paused && !!p?.talk
    })
    if (opts.mirror) {
      await sub(EVENTS.zustand, (z) => {
        gotZustand = true
        applyZustand(display, z)
        if (isObj(z) && 'bigQr' in z) bigQr.value = !!z.bigQr
        // The session's code comes with the connection data: the mirror shows the running session
        // (code and QR) like the projector, not a wait for a snapshot that comes with the first device.
        if (isObj(z) && typeof z.code === 'string') sessionCode.value = z.code
      })
      const clock = mirrorClock()
      offs.push(clock.subscribe(() => (now.value = Date.now())))
      void emit(EVENTS.zustandAnfrage)
      timers.push(
        setTimeout(() => {
          if (!gotZustand && alive) void readConnection()
        }, MIRROR_FALLBACK_MS),
      )
    } else {
      await sub(EVENTS.zustandAnfrage, () => {
        void emit(EVENTS.zustand, { ...zustand(), bigQr: bigQr.value, code: sessionCode.value })
        onAsked.forEach((f) => f())
      })
      const tick = setInterval(() => (now.value = Date.now()), TICK_MS)
      offs.push(() => clearInterval(tick))
      void readConnection()
      pollTimer = setInterval(() => void readConnection(), POLL_MS)
    }
  }

  const onAsked = new Set<() => void>()

  function stop(): void {
    alive = false
    offs.splice(0).forEach((off) => off())
    timers.splice(0).forEach(clearTimeout)
    if (pickedTimer) clearTimeout(pickedTimer)
    if (pollTimer) clearInterval(pollTimer)
  }
  if (getCurrentScope()) onScopeDispose(stop)

  return {
    display,
    picked,
    sessionCode,
    bigQr,
    now,
    start,
    stop,
    onSnapshot,
    /** Called after the full state was sent to a mirror, so that the page resends its view. */
    onStateAsked: (f: () => void) => onAsked.add(f),
  }
}
