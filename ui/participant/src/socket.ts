// The participant client's socket: the connection with reconnects and liveness, sealing in relay
// mode, the relay's own frames and its media table; server messages go on to `dispatch`.
import { AnswerBook, MAX_FRAME, type Rejection } from './answers'
import { backoffDelay, HOST_AWAY_MS } from './backoff'
import { createState, type ClientState, type Env, type Rec } from './client_state'
import { pageInstanceId } from './ids'
import type { FileEntry } from './review'
import { SentPayloads } from './resend'
import { importKey, inOrder, openBytes, openText, sealText, STAMPED_NONCES } from './seal'
import { readJson, readText, storageKey, writeJson } from './storage'
import { lookup, startLanguage } from './texts'
import { WALL_CHANGES } from './wall'

// A page without a secure context: plain http on an address other than the device itself.
function insecurePage(): boolean {
  return globalThis.isSecureContext === false || !globalThis.crypto?.subtle
}

const ENDED_PHASES = new Set(['ended', 'replaced', 'removed'])
const LIVENESS_MS = 30_000

function twoDigits(n: number) {
  return String(n).padStart(2, '0')
}

export abstract class ClientSocket {
  readonly code: string
  readonly isRelay: boolean
  readonly state: ClientState
  readonly book: AnswerBook
  private readonly keyText: string
  protected key: CryptoKey | null = null
  protected ws: WebSocket | null = null
  protected relayJoined = false
  relayFiles = false
  protected uploadToken: string | null = null
  protected hostAwaySince: number | null = null
  protected attempt = 0
  protected stopped = false
  protected hadState = false
  private lastFrameAt = 0
  private chain: Promise<void> = Promise.resolve()
  // Sealed frames leave in the order they were asked for: a join never overtakes the greeting before it.
  private readonly ordered = inOrder()
  private lastSend: Promise<unknown> = Promise.resolve()
  /** Sealed payloads of this connection, for the host's refusal of a stamp's time. */
  private readonly sentPayloads = new SentPayloads()
  protected lastErrorCode: string | null = null
  private readonly instance = pageInstanceId()
  protected reconnectTimer: ReturnType<typeof setTimeout> | null = null
  protected metaFallback = false
  /** Media table of the relay: reference → data or object URL, at most 40 entries. */
  readonly media = new Map<string, string>()
  private readonly fetching = new Set<string>()
  /** Relay file-track entries by media reference, for downloads and the review's pictures. */
  readonly fileTrack = new Map<string, FileEntry>()
  /** Media references the review needs: kept past the cache limit. */
  protected readonly reviewMedia = new Set<string>()

  constructor(protected readonly env: Env) {
    const segments = env.location.pathname.split('/').filter(Boolean)
    this.code = segments[segments.length - 1] ?? ''
    const params = new URLSearchParams(env.location.hash.replace(/^#/, ''))
    this.keyText = params.get('k') ?? ''
    this.isRelay = this.keyText !== ''
    const mine = readJson<Rec>(env.local, this.key_('mine'), {})
    this.state = createState(readJson<string>(env.local, this.key_('code'), '') || '', mine)
    this.state.answeredAs = readJson<Record<string, string>>(env.local, this.key_('as'), {})
    this.book = new AnswerBook(readJson(env.local, this.key_('pending'), {}), this.state.myAnswers, this.state.answered, {
      savePending: (p) => writeJson(this.env.local, this.key_('pending'), p),
      saveMine: (m) => writeJson(this.env.local, this.key_('mine'), m),
      nextOrder: () => this.nextOrder(),
    })
    const stored = readText(env.local, 'zv.lang')
    this.state.lang = startLanguage(stored, env.browserLanguage)
    this.state.langChosen = stored !== null && stored !== ''
  }

  // The host's clock as this page knows it, and never below the last order given here: a relay
  // that delivers an earlier answer late cannot make it replace a later one. The host's clock
  // rather than a count, so that a record taken over on another device keeps its order.
  private nextOrder(): number {
    const last = readJson<number>(this.env.local, this.key_('order'), 0)
    const order = Math.max(Math.floor(this.env.now() + this.state.serverOffsetMs), (Number.isFinite(last) ? last : 0) + 1)
    writeJson(this.env.local, this.key_('order'), order)
    return order
  }

  protected key_(name: string) {
    return storageKey(name, this.code)
  }

  t = (key: string, ...args: unknown[]) => lookup(this.state.lang, key, ...args)

  get clientId(): string {
    return readJson<string>(this.env.local, this.key_('cid'), '')
  }

  protected hasJoinData(): boolean {
    const l = this.env.local
    return (
      readJson(l, this.key_('pid'), null) !== null || readJson<string>(l, this.key_('name'), '') !== '' || readJson<string>(l, this.key_('code'), '') !== ''
    )
  }
  hasJoined(): boolean {
    return this.hadState
  }

  // --- socket -----------------------------------------------------------------------------------

  connect(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    this.reconnectTimer = null
    if (this.stopped) return
    if (this.isRelay && this.ws && this.ws.readyState <= 1) {
      if (this.relayJoined) this.sendJoin()
      return
    }
    this.state.conn = this.hadState ? 'reconnecting' : 'connecting'
    if (this.isRelay && !this.key) {
      importKey(this.keyText).then(
        (k) => {
          this.key = k
          this.openSocket()
        },
        () => {
          // Without a secure context (a relay served over plain http) the browser offers no
          // crypto at all: that, not the link, is what stops the page.
          this.state.lastError = insecurePage() ? { code: 'insecure', message: this.t('insecureRelay') } : { code: 'key', message: this.t('keyError') }
        },
      )
      return
    }
    this.openSocket()
  }

  private openSocket() {
    if (this.ws && this.ws.readyState < 2) this.ws.close()
    this.relayJoined = false
    this.book.inFlight = []
    this.sentPayloads.clear()
    const scheme = this.env.location.protocol === 'https:' ? 'wss://' : 'ws://'
    const ws = new this.env.WebSocket(`${scheme}${this.env.location.host}${this.isRelay ? '/relay' : '/ws'}`)
    this.ws = ws
    this.lastFrameAt = this.env.now()
    ws.onopen = () => {
      if (ws !== this.ws) return
      if (this.isRelay) {
        this.rawSend({ v: 2, t: 'hello', d: { role: 'participant', room: this.code, c: this.instance } })
      } else {
        this.hostAwaySince = null
        this.state.hostAway = false
        this.sendJoin()
      }
    }
    ws.onmessage = (ev: MessageEvent) => {
      if (ws !== this.ws) return
      this.lastFrameAt = this.env.now()
      const text = typeof ev.data === 'string' ? ev.data : ''
      this.chain = this.chain.then(() => this.handleFrame(ws, text)).catch(() => undefined)
    }
    ws.onerror = () => {
      if (ws === this.ws) ws.close()
    }
    ws.onclose = () => {
      if (ws === this.ws) this.onClose()
    }
  }

  /** Resolves when every frame received so far has been handled and what it sent has gone out. */
  settled(): Promise<void> {
    return this.chain
      .then(() => this.lastSend)
      .then(
        () => undefined,
        () => undefined,
      )
  }

  private onClose() {
    if (ENDED_PHASES.has(this.state.phase) || this.stopped) return
    const now = this.env.now()
    if (this.state.phase === 'suspended' && this.hostAwaySince === null) this.hostAwaySince = now - HOST_AWAY_MS - 1
    if (this.state.joined && this.state.conn === 'connected') {
      this.state.drops++
      this.addLog('warn', 'logLost')
    }
    if (this.state.joined) this.state.conn = 'reconnecting'
    this.state.hostAway = this.hostAwaySince !== null && now - this.hostAwaySince > HOST_AWAY_MS
    this.schedule()
  }

  protected schedule(delay?: number) {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    const now = this.env.now()
    const wait =
      delay ??
      backoffDelay({
        attempt: this.attempt,
        lastErrorCode: this.lastErrorCode,
        hostAway: this.state.hostAway,
        awayForMs: this.hostAwaySince === null ? 0 : now - this.hostAwaySince,
        random: this.env.random(),
      })
    this.attempt++
    this.reconnectTimer = setTimeout(() => this.connect(), wait)
  }

  protected checkLiveness() {
    if (this.ws && this.ws.readyState === 1 && this.env.now() - this.lastFrameAt > LIVENESS_MS) this.ws.close()
  }

  /** The page became visible or the browser is online again. */
  wake(): void {
    if (this.ws && this.ws.readyState <= 1) return
    if (ENDED_PHASES.has(this.state.phase) || this.state.linkBroken) return
    this.attempt = 0
    this.connect()
  }

  private rawSend(obj: unknown): boolean {
    if (!this.ws || this.ws.readyState !== 1) return false
    this.ws.send(JSON.stringify(obj))
    return true
  }

  /** Sends a client message; false when it could not go out. */
  send(t: string, d: unknown): boolean | Promise<boolean> {
    if (!this.isRelay) return this.rawSend({ v: 2, t, d })
    return this.sendSealed(t, d, false)
  }

  // Stamped with the host's clock as the page knows it when the payload is sealed.
  private sendSealed(t: string, d: unknown, again: boolean): boolean | Promise<boolean> {
    const ws = this.ws
    if (!ws || ws.readyState !== 1 || !this.key) return false
    const key = this.key
    const sent = this.ordered(async () => {
      const offset = this.state.serverOffsetMs
      const at = this.env.now()
      const payload = await sealText(key, JSON.stringify({ v: 2, t, d }), at + offset)
      const frame = JSON.stringify({ v: 2, t: 'msg', d: { payload } })
      if (frame.length > MAX_FRAME) {
        if (t === 'answer_submit') this.rejectAll(this.book.tooLarge((d as Rec).submit_id as string))
        return false
      }
      if (ws.readyState !== 1) return false
      ws.send(frame)
      this.sentPayloads.note(payload, { t, d }, offset, at, again)
      return true
    })
    this.lastSend = sent
    return sent
  }

  /** The host refused the payload with this nonce for its stamp's time: sent again once, stamped anew. */
  protected sendAgain(nonce: string): void {
    const msg = this.sentPayloads.refused(nonce, this.state.serverOffsetMs, this.env.now())
    if (msg) void this.sendSealed(msg.t, msg.d, true)
  }

  protected sendJoin() {
    const l = this.env.local
    const name = readJson<string>(l, this.key_('name'), '')
    const mat = readJson<string>(l, this.key_('mat'), '')
    const code = readJson<string>(l, this.key_('code'), '')
    void this.send('join', {
      client_id: this.clientId,
      session_code: this.code,
      name: name || null,
      participant_id: readJson<number | null>(l, this.key_('pid'), null),
      matrikel: mat || null,
      resume: this.hadState,
      rejoin_code: code || null,
      caps: this.relayFiles
        ? ['media_table', 'media_files', 'app_1_17', STAMPED_NONCES, WALL_CHANGES]
        : ['media_table', 'app_1_17', STAMPED_NONCES, WALL_CHANGES],
    })
  }

  protected joinIfReady() {
    if ((this.state.metaReady || this.metaFallback) && (this.state.mode === 'anonymous' || this.hasJoinData())) {
      if (this.relayJoined && this.ws?.readyState === 1) this.sendJoin()
    }
  }

  // --- frames -----------------------------------------------------------------------------------

  private async handleFrame(ws: WebSocket, text: string): Promise<void> {
    let frame: Rec
    try {
      frame = JSON.parse(text)
    } catch {
      return
    }
    if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') return
    const d = (frame.d ?? {}) as Rec
    if (!this.isRelay) return this.dispatch(frame.t, d)
    switch (frame.t) {
      case 'hello_ok':
        this.relayJoined = true
        this.relayFiles = d.files === true
        this.uploadToken = typeof d.up === 'string' ? d.up : null
        this.hostAwaySince = null
        this.state.hostAway = false
        // A sealed word at once: the relay keeps a place only for a browser that shows it holds the key.
        void this.send('pong', undefined)
        if (!this.state.metaReady) void this.send('meta_request', undefined)
        if (this.state.metaReady || this.metaFallback) this.joinIfReady()
        return
      case 'msg': {
        if (!this.key || typeof d.payload !== 'string') return
        let inner: Rec
        try {
          inner = JSON.parse(await openText(this.key, d.payload))
        } catch {
          return
        }
        if (!inner || typeof inner !== 'object') return
        this.takeMedia(inner.m, inner.mf)
        if (inner.t === 'media' || typeof inner.t !== 'string') return
        return this.dispatch(inner.t, (inner.d ?? {}) as Rec)
      }
      case 'host_gone':
        if (ws !== this.ws) return
        if (this.hostAwaySince === null) this.hostAwaySince = this.env.now()
        ws.close()
        return
      case 'error': {
        const code = String(d.code ?? '')
        if (code === 'hello_timeout') return
        if (code === 'too_large') {
          this.rejectAll(this.book.tooLarge(typeof d.submit_id === 'string' ? d.submit_id : undefined))
          return
        }
        if (code === 'no_host' && this.hostAwaySince === null) this.hostAwaySince = this.env.now()
        this.errorRule(code, String(d.message ?? ''))
        return
      }
    }
  }

  private takeMedia(m: unknown, mf: unknown) {
    if (m && typeof m === 'object') for (const [ref, url] of Object.entries(m as Rec)) if (typeof url === 'string') this.remember(ref, url)
    if (mf && typeof mf === 'object')
      for (const [ref, entry] of Object.entries(mf as Rec)) {
        const e = entry as { id?: string; t?: string }
        if (typeof e?.id !== 'string') continue
        this.fileTrack.set(ref, { id: e.id, t: e.t ?? 'application/octet-stream' })
        if (ref.startsWith('datei/')) continue
        if (this.media.has(ref) || this.fetching.has(ref)) continue
        this.fetching.add(ref)
        void this.fetchSealed(e.id, e.t ?? 'application/octet-stream').then((url) => {
          this.fetching.delete(ref)
          if (url) this.remember(ref, url)
        })
      }
  }

  protected remember(ref: string, url: string) {
    this.media.delete(ref)
    this.media.set(ref, url)
    // The review's pictures stay past the limit of 40.
    const evictable = [...this.media.keys()].filter((k) => !this.reviewMedia.has(k))
    while (evictable.length && this.media.size > 40) this.media.delete(evictable.shift() as string)
    this.state.mediaTick++
  }

  /** A picture reference as an address: the relay cache, a placeholder while fetching, else the server route. */
  mediaUrl(ref: string): string {
    if (!ref.startsWith('media/')) return /^(\/[^/]|data:image\/|https?:)/.test(ref) ? ref : ''
    const hit = this.media.get(ref)
    if (hit) return hit
    if (this.fetching.has(ref)) return `data:image/gif;base64,R0lGODlhAQABAAAAACw=#${ref}`
    return `/${ref}`
  }

  protected async fetchSealed(id: string, mime: string): Promise<string | null> {
    if (!this.key) return null
    const url = `/d/${encodeURIComponent(this.code)}/${encodeURIComponent(id)}`
    for (let attempt = 0; attempt < 40; attempt++) {
      try {
        const res = await this.env.fetch(url)
        if (res.ok) {
          const plain = await openBytes(this.key, new Uint8Array(await res.arrayBuffer()))
          return URL.createObjectURL(new Blob([plain as BlobPart], { type: mime || 'application/octet-stream' }))
        }
        if (!(res.status === 404 || res.status === 429 || res.status >= 500)) return null
      } catch {
        /* network error: try again */
      }
      await new Promise((r) => setTimeout(r, Math.min(300 + 150 * attempt, 2000)))
    }
    return null
  }

  protected rejectAll(rs: Rejection[]) {
    for (const r of rs) {
      this.state.rejected = r
      this.addLog('warn', 'logRejected')
    }
  }

  addLog(kind: 'ok' | 'warn', key: string) {
    const d = new Date(this.env.now())
    const at = `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`
    this.state.log.unshift({ at, kind, key })
    if (this.state.log.length > 50) this.state.log.length = 50
  }

  protected abstract dispatch(t: string, d: Rec): void
  abstract errorRule(code: string, message: string): void
}
