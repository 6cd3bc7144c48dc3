// The phone remote over the relay: its own sealed connection to the room, the login with the
// cockpit's code, the state poll and the key presses. The token lives in session storage.
import { reactive } from 'vue'
import { remoteDelay } from './backoff'
import { pageInstanceId } from './ids'
import { SentPayloads } from './resend'
import { importKey, inOrder, openText, sealText, STAMPED_NONCES } from './seal'
import { readText, removeKey, writeText } from './storage'

type Rec = Record<string, unknown>
export const KEYS = ['haupt', 'vor', 'zurueck', 'aufloesen'] as const
const REFUSED = new Set(['room_full', 'rate_limited'])
const POLL_MS = 1000
const ANSWER_MS = 8000

export interface RemoteEnv {
  location: { pathname: string; hash: string; protocol: string; host: string }
  session: Storage | undefined
  WebSocket: typeof WebSocket
  vibrate(ms: number): void
}

export class RemoteClient {
  readonly code: string
  readonly state = reactive({
    linkBroken: false,
    connected: false,
    hostAway: false,
    refused: '' as string,
    token: '',
    stand: null as Rec | null,
    error: '',
    waiting: false,
  })
  private key: CryptoKey | null = null
  private ws: WebSocket | null = null
  private attempt = 0
  private timer: ReturnType<typeof setTimeout> | null = null
  private poll: ReturnType<typeof setInterval> | null = null
  private answerTimer: ReturnType<typeof setTimeout> | null = null
  private readonly instance = pageInstanceId()
  private readonly keyText: string
  private stopped = false
  private chain: Promise<void> = Promise.resolve()
  /** The host's clock minus this page's, from its "meta" and "clock" answers. */
  private offsetMs = 0
  private readonly sentPayloads = new SentPayloads()
  /** A code typed while the connection was being renewed: sent as soon as the room greets again. */
  private pendingCode: string | null = null

  constructor(private readonly env: RemoteEnv) {
    const segments = env.location.pathname.split('/').filter(Boolean)
    this.code = segments[segments.length - 1] ?? ''
    this.keyText = new URLSearchParams(env.location.hash.replace(/^#/, '')).get('k') ?? ''
    this.state.token = readText(env.session, this.tokenKey()) ?? ''
  }

  private tokenKey() {
    return `zv-fernbedienung-${this.code}`
  }

  async start(): Promise<void> {
    try {
      if (!this.keyText) throw new Error('no key')
      this.key = await importKey(this.keyText)
    } catch {
      this.state.linkBroken = true
      return
    }
    this.connect()
  }

  /** Resolves when every frame received so far has been handled (frames are handled in order). */
  settled(): Promise<void> {
    return this.chain
  }

  stop(): void {
    this.stopped = true
    if (this.timer) clearTimeout(this.timer)
    this.stopPoll()
    this.ws?.close()
  }

  /** Becoming visible or online: reconnect at once when no socket is open. */
  wake(): void {
    if (this.state.linkBroken || this.stopped) return
    if (this.ws && this.ws.readyState <= 1) return
    this.connect()
  }

  private connect() {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    const scheme = this.env.location.protocol === 'https:' ? 'wss://' : 'ws://'
    const ws = new this.env.WebSocket(`${scheme}${this.env.location.host}/relay`)
    this.ws = ws
    this.sentPayloads.clear()
    ws.onopen = () => {
      if (ws === this.ws) ws.send(JSON.stringify({ v: 2, t: 'hello', d: { role: 'participant', room: this.code, c: this.instance } }))
    }
    ws.onmessage = (ev: MessageEvent) => {
      if (ws === this.ws) this.chain = this.chain.then(() => this.frame(String(ev.data))).catch(() => undefined)
    }
    ws.onerror = () => ws.close()
    ws.onclose = () => {
      if (ws !== this.ws) return
      this.state.connected = false
      this.stopPoll()
      if (this.stopped) return
      const wait = remoteDelay(this.attempt, this.state.hostAway || REFUSED.has(this.state.refused))
      this.attempt++
      this.timer = setTimeout(() => this.connect(), wait)
    }
  }

  private async frame(text: string) {
    let f: Rec
    try {
      f = JSON.parse(text)
    } catch {
      return
    }
    const d = (f.d ?? {}) as Rec
    switch (f.t) {
      case 'hello_ok':
        this.attempt = 0
        this.state.connected = true
        this.state.hostAway = false
        this.state.refused = ''
        // A sealed word at once: the relay keeps a place only for a browser that shows it holds the key.
        void this.send('pong', {})
        // The host's answer carries its clock, which the login's and keys' payloads are stamped with.
        void this.send('meta_request', {})
        if (this.state.token) this.startPoll()
        if (this.pendingCode !== null) void this.sendLogin(this.pendingCode)
        return
      case 'host_gone':
        this.state.hostAway = true
        return
      case 'error': {
        const code = String(d.code ?? '')
        if (code === 'hello_timeout') return
        if (code === 'no_host') this.state.hostAway = true
        if (REFUSED.has(code)) this.state.refused = code
        return
      }
      case 'msg': {
        if (!this.key || typeof d.payload !== 'string') return
        try {
          const inner = JSON.parse(await openText(this.key, d.payload))
          this.message(String(inner.t ?? ''), (inner.d ?? {}) as Rec)
        } catch {
          /* not for us */
        }
      }
    }
  }

  private message(t: string, d: Rec) {
    switch (t) {
      case 'meta':
        this.takeClock(d)
        return
      case 'clock': {
        this.takeClock(d)
        const again = typeof d.nonce === 'string' ? this.sentPayloads.refused(d.nonce, this.offsetMs, Date.now()) : null
        if (again) void this.ordered(() => this.sealAndSend(again.t, again.d as Rec, true))
        return
      }
      case 'fern_zugang':
        this.state.waiting = false
        if (this.answerTimer) clearTimeout(this.answerTimer)
        if (d.ok === true && typeof d.token === 'string') {
          this.state.token = d.token
          writeText(this.env.session, this.tokenKey(), d.token)
          this.state.error = ''
          this.startPoll()
        } else if (d.fehler === 'beendet') this.logout('fernBeendet')
        else this.state.error = `fern_${typeof d.fehler === 'string' && d.fehler ? d.fehler : 'falsch'}`
        return
      case 'fern_stand':
        if (this.state.token) this.state.stand = (d.stand as Rec) ?? null
        return
      case 'session_end':
        this.logout('fernSessionEnde')
        return
      case 'session_suspended':
        this.logout('fernUnterbrochen')
    }
  }

  private takeClock(d: Rec) {
    if (typeof d.server_now_ms === 'number') this.offsetMs = d.server_now_ms - Date.now()
  }

  private logout(text: string) {
    this.state.token = ''
    this.state.stand = null
    removeKey(this.env.session, this.tokenKey())
    this.stopPoll()
    this.state.error = text
  }

  private readonly ordered = inOrder()

  private send(t: string, d: Rec): Promise<boolean> {
    return this.ordered(() => this.sealAndSend(t, d))
  }

  private async sealAndSend(t: string, d: Rec, again = false): Promise<boolean> {
    const ws = this.ws
    if (!ws || ws.readyState !== 1 || !this.key || !this.state.connected) return false
    const offset = this.offsetMs
    const at = Date.now()
    const payload = await sealText(this.key, JSON.stringify({ v: 2, t, d }), at + offset)
    if (ws.readyState !== 1) return false
    ws.send(JSON.stringify({ v: 2, t: 'msg', d: { payload } }))
    this.sentPayloads.note(payload, { t, d }, offset, at, again)
    return true
  }

  async login(digits: string): Promise<void> {
    this.state.error = ''
    this.state.waiting = true
    if (this.answerTimer) clearTimeout(this.answerTimer)
    this.answerTimer = setTimeout(() => {
      if (!this.state.waiting) return
      this.state.waiting = false
      this.state.error = this.pendingCode !== null ? 'fernNetz' : 'fernKeineAntwort'
      this.pendingCode = null
    }, ANSWER_MS)
    if (await this.sendLogin(digits)) return
    // The room closes a page that has not logged in after a while and the page greets it anew: a
    // code typed in between waits for the new greeting instead of failing.
    this.pendingCode = digits
    this.wake()
  }

  private async sendLogin(digits: string): Promise<boolean> {
    const sent = await this.send('fern_anmelden', { code: digits, caps: [STAMPED_NONCES] })
    if (sent) this.pendingCode = null
    return sent
  }

  async press(taste: (typeof KEYS)[number]): Promise<void> {
    this.env.vibrate(15)
    if (!(await this.send('fern_taste', { t: this.state.token, taste }))) {
      this.state.error = 'fernNetz'
      return
    }
    setTimeout(() => void this.requestStand(), 250)
  }

  private requestStand() {
    if (this.state.token && this.state.connected) return this.send('fern_stand', { t: this.state.token })
  }

  private startPoll() {
    this.stopPoll()
    void this.requestStand()
    this.poll = setInterval(() => void this.requestStand(), POLL_MS)
  }

  private stopPoll() {
    if (this.poll) clearInterval(this.poll)
    this.poll = null
  }
}
