// The participant client's core: session code and transport from the address, storage per code,
// the join, the WebSocket with reconnects and liveness, sealing in relay mode, the dispatch of
// server messages and the answer bookkeeping. One reactive `state` drives the page.
import { reactive } from 'vue'
import { AnswerBook, MAX_FRAME, type Rejection } from './answers'
import { backoffDelay, HOST_AWAY_MS } from './backoff'
import { decideError } from './errors'
import { newUuid, pageInstanceId, randomHex } from './ids'
import { localiseQuestion, localiseUnit } from './localise'
import type { Question } from './payload'
import { importKey, openBytes, openText, sealBytes, sealText } from './seal'

// A page without a secure context: plain http on an address other than the device itself.
function insecurePage(): boolean {
  return globalThis.isSecureContext === false || !globalThis.crypto?.subtle
}
import { pictureForReview } from './pictures'
import { readJson, readText, removeKey, safeStorage, storageKey, writeJson, writeText } from './storage'
import { acceptedHint, lookup, startLanguage } from './texts'
import { capPictures, DAY_MS, emptyRecord, followupDays, foldReveal, mediaRefs, recordValid, withoutKey, type FileEntry, type Known, type ReviewRecord } from './review'
import { highestId, mergeMine, mergeWall, validFiles } from './wall'

export interface Env {
  location: { pathname: string; search: string; hash: string; origin: string; protocol: string; host: string; href?: string }
  replaceUrl(url: string): void
  reload(): void
  local: Storage | undefined
  session: Storage | undefined
  WebSocket: typeof WebSocket
  fetch: typeof fetch
  now(): number
  random(): number
  browserLanguage: string | undefined
}

export function browserEnv(): Env {
  return {
    location: window.location,
    replaceUrl: (url) => history.replaceState(history.state, '', url),
    reload: () => window.location.reload(),
    local: safeStorage('localStorage'),
    session: safeStorage('sessionStorage'),
    WebSocket: window.WebSocket,
    fetch: window.fetch.bind(window),
    now: () => Date.now(),
    random: () => Math.random(),
    browserLanguage: navigator.language,
  }
}

type Rec = Record<string, unknown>
export type QuestionRec = Question & Rec
export interface LogEntry { at: string; kind: 'ok' | 'warn'; key: string }
const ENDED_PHASES = new Set(['ended', 'replaced', 'removed'])
const CODE_FORM = /^[A-Z]\d{3}$/
const LIVENESS_MS = 30_000

/** A payload of null arrives as an empty object from the frame reader. */
function frameNull(d: Rec): Rec | null {
  return d && Object.keys(d).length ? d : null
}

function twoDigits(n: number) {
  return String(n).padStart(2, '0')
}

export function createState(myCode: string, myAnswers: Rec) {
  return reactive({
    conn: 'connecting' as 'connecting' | 'reconnecting' | 'connected',
    joined: false,
    phase: 'lobby',
    mode: 'anonymous',
    allowGuests: true,
    participants: [] as Array<{ id: number; name: string }>,
    metaReady: false,
    label: '',
    raw: { question: null as QuestionRec | null, unit: null as Rec | null, reveal: null as Rec | null, reveals: {} as Record<string, Rec> },
    question: null as QuestionRec | null,
    unit: null as Rec | null,
    reveal: null as Rec | null,
    discussion: false,
    group: null as unknown,
    freeGroups: null as unknown,
    qa: null as unknown,
    tempo: null as unknown,
    qaReply: null as unknown,
    review: false,
    score: null as unknown,
    podium: null as unknown,
    podiumMine: null as unknown,
    podiumDismissed: '',
    filesOpen: false,
    qaText: '',
    nachlauf: null as null | { bis: number; tage: number; datum: number },
    entries: [] as ReviewRecord['e'],
    followupOnly: false,
    answered: {} as Record<string, boolean>,
    files: [] as unknown[],
    filesTick: 0,
    groupBy: {} as Record<string, string>,
    groupTick: null as null | { sq_id: number; war: boolean; n: number },
    sawQuestion: false,
    myAnswers,
    picked: false,
    serverOffsetMs: 0,
    drops: 0,
    log: [] as LogEntry[],
    lastError: null as null | { code: string; message: string },
    myCode,
    codeHint: false,
    linkBroken: false,
    codesSupported: false,
    hostAway: false,
    rejected: null as Rejection | null,
    lang: 'de',
    langChosen: false,
    langHint: null as string | null,
    mediaTick: 0,
  })
}
export type ClientState = ReturnType<typeof createState>
type Rev = ReviewRecord

export class ParticipantClient {
  readonly code: string
  readonly isRelay: boolean
  readonly state: ClientState
  readonly book: AnswerBook
  private readonly keyText: string
  private key: CryptoKey | null = null
  private ws: WebSocket | null = null
  private relayJoined = false
  relayFiles = false
  private uploadToken: string | null = null
  private hostAwaySince: number | null = null
  private attempt = 0
  private stopped = false
  private hadState = false
  private lastFrameAt = 0
  private chain: Promise<void> = Promise.resolve()
  private lastErrorCode: string | null = null
  private codeTyped = false
  private readonly instance = pageInstanceId()
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null
  private metaTimer: ReturnType<typeof setTimeout> | null = null
  private livenessTimer: ReturnType<typeof setInterval> | null = null
  private metaFallback = false
  questionShownAt: number | null = null
  private shownKey = ''
  /** Media table of the relay: reference → data or object URL, at most 40 entries. */
  readonly media = new Map<string, string>()
  private readonly fetching = new Set<string>()
  /** Called when a group answer replaced the own answer of the shown question (the view reloads). */
  onGroupAnswer: ((sqId: number) => void) | null = null
  /** The review record of this code; its entries are shown through `state.entries`. */
  record: ReviewRecord
  /** Relay file-track entries by media reference, for downloads and the review's pictures. */
  readonly fileTrack = new Map<string, FileEntry>()
  /** Media references the review needs: kept past the cache limit. */
  private readonly reviewMedia = new Set<string>()
  private readonly fileUrls = new Map<string, string>()

  constructor(private readonly env: Env) {
    const segments = env.location.pathname.split('/').filter(Boolean)
    this.code = segments[segments.length - 1] ?? ''
    const params = new URLSearchParams(env.location.hash.replace(/^#/, ''))
    this.keyText = params.get('k') ?? ''
    this.isRelay = this.keyText !== ''
    const mine = readJson<Rec>(env.local, this.key_('mine'), {})
    this.state = createState(readJson<string>(env.local, this.key_('code'), '') || '', mine)
    this.book = new AnswerBook(readJson(env.local, this.key_('pending'), {}), this.state.myAnswers, this.state.answered, {
      savePending: (p) => writeJson(this.env.local, this.key_('pending'), p),
      saveMine: (m) => writeJson(this.env.local, this.key_('mine'), m),
    })
    const stored = readText(env.local, 'zv.lang')
    this.state.lang = startLanguage(stored, env.browserLanguage)
    this.state.langChosen = stored !== null && stored !== ''
    this.dropExpiredReviews()
    const rec = readJson<Rev | null>(env.local, this.key_('review'), null)
    this.record = rec && Array.isArray(rec.e) && recordValid(rec, env.now()) ? rec : emptyRecord(env.now())
    this.record.f ??= {}
    this.record.p ??= {}
    for (const [ref, e] of Object.entries(this.record.f)) this.fileTrack.set(ref, e)
    this.state.entries = this.record.e
    if (typeof this.record.bis === 'number')
      this.state.nachlauf = { bis: this.record.bis, tage: this.record.tage ?? 1, datum: this.record.datum ?? this.record.t }
    if (this.record.s) this.state.score = this.record.s
    const pictures = readJson<{ b?: Record<string, string> } | null>(env.local, this.imgKey(), null)
    for (const [ref, url] of Object.entries(pictures?.b ?? {})) {
      this.reviewMedia.add(ref)
      this.media.set(ref, url)
    }
    if (!readJson<string>(env.local, this.key_('cid'), '')) writeJson(env.local, this.key_('cid'), newUuid())
    const r = (params.get('r') ?? '').toUpperCase()
    if (params.has('r')) {
      params.delete('r')
      const rest = params.toString()
      env.replaceUrl(env.location.pathname + env.location.search + (rest ? `#${rest}` : ''))
    }
    if (CODE_FORM.test(r)) {
      writeJson(env.local, this.key_('code'), r)
      this.codeTyped = true
      writeJson(env.local, this.key_('cid'), newUuid())
    }
  }

  private key_(name: string) {
    return storageKey(name, this.code)
  }
  private imgKey() {
    return `${this.key_('review')}_img`
  }

  t = (key: string, ...args: unknown[]) => lookup(this.state.lang, key, ...args)

  get clientId(): string {
    return readJson<string>(this.env.local, this.key_('cid'), '')
  }

  /** Review records are valid until `bis`, or without it for a day after `t`; expired ones go at every start. */
  private dropExpiredReviews() {
    const store = this.env.local
    if (!store) return
    const now = this.env.now()
    try {
      const keys: string[] = []
      for (let i = 0; i < store.length; i++) keys.push(store.key(i) ?? '')
      for (const k of keys) {
        if (!k.startsWith('zv_review_') || k.endsWith('_img')) continue
        const rec = readJson<{ t?: unknown; bis?: unknown } | null>(store, k, null)
        const until = typeof rec?.bis === 'number' ? rec.bis : typeof rec?.t === 'number' ? rec.t + 86_400_000 : 0
        if (now >= until) {
          removeKey(store, k)
          removeKey(store, `${k}_img`)
        }
      }
    } catch {
      /* storage unavailable */
    }
  }

  private hasJoinData(): boolean {
    const l = this.env.local
    return (
      readJson(l, this.key_('pid'), null) !== null ||
      readJson<string>(l, this.key_('name'), '') !== '' ||
      readJson<string>(l, this.key_('code'), '') !== ''
    )
  }
  hasJoined(): boolean {
    return this.hadState
  }

  // --- start and metadata ---------------------------------------------------------------------

  async start(): Promise<void> {
    if (this.record.ende && typeof this.record.bis === 'number' && this.record.e.length) {
      this.state.phase = 'ended'
      this.state.followupOnly = true
      return
    }
    this.livenessTimer = setInterval(() => this.checkLiveness(), 5000)
    await this.loadMeta()
  }

  /** Leaves the ended follow-up page and joins the session again. */
  nachlaufVerlassen(): void {
    this.state.followupOnly = false
    this.state.phase = 'lobby'
    this.record.ende = false
    this.stopped = false
    void this.start()
  }

  nachlaufAmEnde(): boolean {
    return this.state.phase === 'ended' && this.state.nachlauf !== null && this.state.entries.length > 0
  }

  /** Other valid follow-ups stored in this browser, newest first. */
  nachlaufListe(): Array<{ href: string; datum: number; bis: number; n: number; titel: string }> {
    const store = this.env.local
    const out: Array<{ href: string; datum: number; bis: number; n: number; titel: string }> = []
    if (!store) return out
    const own = this.key_('review')
    const now = this.env.now()
    try {
      for (let i = 0; i < store.length; i++) {
        const k = store.key(i) ?? ''
        if (!k.startsWith('zv_review_') || k.endsWith('_img') || k === own) continue
        const rec = readJson<Rev | null>(store, k, null)
        if (!rec || typeof rec.bis !== 'number' || !recordValid(rec, now) || !Array.isArray(rec.e) || !rec.e.length || !rec.href) continue
        out.push({ href: rec.href, datum: rec.datum ?? rec.t, bis: rec.bis, n: rec.e.length, titel: String(rec.e[0].q?.title ?? '') })
      }
    } catch {
      /* storage unavailable */
    }
    return out.sort((a, b) => b.datum - a.datum)
  }

  stop(): void {
    this.stopped = true
    if (this.livenessTimer) clearInterval(this.livenessTimer)
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
    if (this.metaTimer) clearTimeout(this.metaTimer)
    this.ws?.close()
  }

  async loadMeta(): Promise<void> {
    if (this.isRelay) {
      this.connect()
      this.metaTimer = setTimeout(() => {
        if (this.state.metaReady) return
        this.state.mode = 'pseudonym'
        this.state.participants = []
        this.state.metaReady = true
        this.metaFallback = true
        this.joinIfReady()
      }, 5000)
      return
    }
    try {
      const res = await this.env.fetch('/meta', { cache: 'no-store' })
      if (res.status === 404) {
        this.state.linkBroken = true
        return
      }
      this.applyMeta(await res.json())
    } catch {
      this.applyMeta({})
    }
    this.maybeConnect()
  }

  private applyMeta(m: Rec) {
    const before = this.state.mode
    this.state.mode = typeof m.mode === 'string' ? m.mode : 'anonymous'
    this.state.participants = Array.isArray(m.participants) ? (m.participants as Array<{ id: number; name: string }>) : []
    this.state.allowGuests = m.allow_guests !== false
    this.state.codesSupported = m.codes === true
    this.state.metaReady = true
    if (this.metaTimer) clearTimeout(this.metaTimer)
    if (before !== 'anonymous' && this.state.mode === 'anonymous') this.maybeConnect()
  }

  private maybeConnect() {
    if (this.state.linkBroken) return
    if (this.state.mode === 'anonymous' || this.hasJoinData()) this.connect()
  }

  /** Stores the join data of the form and connects. */
  setJoin(j: { name?: string; participantId?: number | null; matrikel?: string }) {
    writeJson(this.env.local, this.key_('name'), (j.name ?? '').trim())
    writeJson(this.env.local, this.key_('pid'), j.participantId ?? null)
    writeJson(this.env.local, this.key_('mat'), j.matrikel ?? '')
    this.stopped = false
    this.attempt = 0
    this.state.lastError = null
    if (this.isRelay && this.relayJoined && this.ws?.readyState === 1) this.sendJoin()
    else this.connect()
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
          this.state.lastError = insecurePage()
            ? { code: 'insecure', message: this.t('insecureRelay') }
            : { code: 'key', message: this.t('keyError') }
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

  /** Resolves when every frame received so far has been handled. */
  settled(): Promise<void> {
    return this.chain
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

  private schedule(delay?: number) {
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

  private checkLiveness() {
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
    const env = { v: 2, t, d }
    if (!this.isRelay) return this.rawSend(env)
    const ws = this.ws
    if (!ws || ws.readyState !== 1 || !this.key) return false
    return sealText(this.key, JSON.stringify(env)).then((payload) => {
      const frame = JSON.stringify({ v: 2, t: 'msg', d: { payload } })
      if (frame.length > MAX_FRAME) {
        if (t === 'answer_submit') this.rejectAll(this.book.tooLarge((d as Rec).submit_id as string))
        return false
      }
      if (ws.readyState !== 1) return false
      ws.send(frame)
      return true
    })
  }

  private sendJoin() {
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
      caps: this.relayFiles ? ['media_table', 'media_files', 'app_1_17'] : ['media_table', 'app_1_17'],
    })
  }

  private joinIfReady() {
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
    if (m && typeof m === 'object')
      for (const [ref, url] of Object.entries(m as Rec)) if (typeof url === 'string') this.remember(ref, url)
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

  private remember(ref: string, url: string) {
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

  private async fetchSealed(id: string, mime: string): Promise<string | null> {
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

  // --- server messages --------------------------------------------------------------------------

  private offsetFrom(d: Rec) {
    if (typeof d.server_now_ms === 'number') this.state.serverOffsetMs = d.server_now_ms - this.env.now()
  }

  private hint(lang: unknown) {
    const h = acceptedHint(lang)
    if (!h) return
    this.state.langHint = h
    if (!this.state.langChosen) this.setLanguage(h, false)
  }

  setLanguage(lang: string, chosen = true) {
    this.state.lang = lang
    if (chosen) {
      this.state.langChosen = true
      writeText(this.env.local, 'zv.lang', lang)
    }
    this.relocalise()
  }

  private relocalise() {
    const lang = this.state.lang
    this.state.question = localiseQuestion(this.state.raw.question, lang)
    this.state.unit = localiseUnit(this.state.raw.unit, lang)
    this.state.reveal = this.state.raw.reveal
  }

  private showQuestion(q: QuestionRec | null) {
    if (q) this.seenQuestions.set(q.sq_id, q)
    this.state.raw.question = q
    const key = q ? `${q.sq_id}` : ''
    if (key !== this.shownKey) this.questionShownAt = q ? this.env.now() : null
    this.shownKey = key
    if (q) this.state.sawQuestion = true
    this.relocalise()
  }

  private firstOpenOfUnit(u: Rec): QuestionRec | null {
    const qs = Array.isArray(u.questions) ? (u.questions as QuestionRec[]) : []
    const first = qs.find((q) => !this.state.answered[String(q.sq_id)]) ?? qs[0] ?? null
    return first && u.closed ? { ...first, closed: true } : first
  }

  selectUnitQuestion(sqId: number) {
    const u = this.state.raw.unit
    const q = (Array.isArray(u?.questions) ? (u!.questions as QuestionRec[]) : []).find((x) => x.sq_id === sqId)
    if (q) this.showQuestion(u!.closed ? { ...q, closed: true } : q)
  }

  private clearLive(all: boolean) {
    this.state.raw.question = null
    this.state.raw.unit = null
    this.state.raw.reveal = null
    this.state.discussion = false
    this.state.podium = null
    this.state.podiumMine = null
    if (all) {
      this.state.freeGroups = null
      this.state.qa = null
      this.state.qaReply = null
      this.state.tempo = null
    }
    this.shownKey = ''
    this.relocalise()
  }

  private dispatch(t: string, d: Rec): void {
    switch (t) {
      case 'meta':
        this.applyMeta(d)
        this.joinIfReady()
        return
      case 'state':
        return this.stateRule(d)
      case 'question_open':
        this.state.rejected = null
        this.state.raw.unit = null
        this.hint(d.lang)
        this.state.raw.reveal = null
        this.state.discussion = false
        this.state.picked = false
        this.shownKey = ''
        this.offsetFrom(d)
        this.showQuestion(d as QuestionRec)
        this.resend()
        return
      case 'deadline': {
        const patch = { deadline_ms: typeof d.deadline_ms === 'number' ? d.deadline_ms : null, deadline_lock: d.deadline_lock === true }
        if (this.state.raw.question) this.state.raw.question = { ...this.state.raw.question, ...patch }
        if (this.state.raw.unit) this.state.raw.unit = { ...this.state.raw.unit, ...patch }
        this.offsetFrom(d)
        this.relocalise()
        return
      }
      case 'question_close':
        if (this.state.raw.question && this.state.raw.question.sq_id === d.sq_id)
          this.state.raw.question = { ...this.state.raw.question, closed: true }
        this.state.discussion = d.discussion === true
        if (this.state.discussion) this.rememberRound1(d.sq_id)
        this.relocalise()
        return
      case 'unit_open': {
        this.state.rejected = null
        const qs = Array.isArray(d.questions) ? (d.questions as QuestionRec[]) : []
        for (const uq of qs) if (typeof uq?.sq_id === 'number') this.seenQuestions.set(uq.sq_id, uq)
        this.hint(qs[0]?.lang)
        this.state.raw.unit = d
        this.state.raw.reveal = null
        this.state.picked = false
        this.shownKey = ''
        this.offsetFrom(d)
        this.showQuestion(this.firstOpenOfUnit(d))
        this.resend()
        return
      }
      case 'unit_close':
        if (this.state.raw.unit && this.state.raw.unit.complex_id === d.complex_id) {
          this.state.raw.unit = { ...this.state.raw.unit, closed: true }
          if (this.state.raw.question) this.state.raw.question = { ...this.state.raw.question, closed: true }
          this.relocalise()
        }
        return
      case 'reveal':
        this.state.discussion = false
        this.state.raw.reveal = d
        if (typeof d.sq_id === 'number') this.state.raw.reveals[String(d.sq_id)] = d
        this.relocalise()
        if (this.reviewReveal(d)) this.storeRecord()
        return
      case 'score': {
        this.state.score = { right: d.right, graded: d.graded }
        this.record.s = this.state.score as { right: number; graded: number }
        const entry = this.record.e.find((e) => e.sq_id === d.sq_id)
        if (entry) entry.ok = typeof d.correct === 'boolean' ? d.correct : null
        this.storeRecord()
        return
      }
      case 'review':
        this.state.review = d.on === true
        this.storeRecord()
        return
      case 'followup':
        this.applyFollowup(d)
        return
      case 'podium':
        this.state.podium = frameNull(d)
        if (this.state.podium === null) this.state.podiumMine = null
        return
      case 'podium_mine':
        this.state.podiumMine = frameNull(d)
        return
      case 'question_lang':
        this.hint(d.lang)
        return
      case 'group_answer':
        this.applyGroupAnswer(d)
        return
      case 'files':
        if (validFiles([d]).length && !(this.state.files as Rec[]).some((m) => m.id === d.id)) {
          this.state.files = [...this.state.files, d]
          this.state.filesTick++
          this.checkNewFiles()
        }
        return
      case 'answer_ack':
        if (typeof d.submit_id === 'string') {
          this.book.ack(d.submit_id)
          if (this.state.rejected && this.book.answered[String(this.state.rejected.sq_id)]) this.state.rejected = null
        }
        return
      case 'picked':
        this.state.picked = true
        return
      case 'session_suspended':
        this.hostAwaySince = this.env.now() - HOST_AWAY_MS - 1
        this.state.phase = 'suspended'
        this.clearLive(true)
        return
      case 'session_end':
        this.state.phase = 'ended'
        this.clearLive(true)
        this.state.qaText = ''
        if (this.state.nachlauf) {
          this.record.ende = true
          this.storeRecord()
        }
        return
      case 'dismiss':
        this.state.raw.question = null
        this.state.raw.unit = null
        this.state.raw.reveal = null
        this.state.picked = false
        this.shownKey = ''
        this.relocalise()
        return
      case 'group_info':
        this.state.group = d
        return
      case 'free_groups':
        this.state.freeGroups = d.open ? d : null
        return
      case 'qa':
        this.state.qa = mergeWall(this.state.qa as Rec | null, d)
        return
      case 'qa_mine':
        this.state.qa = mergeMine(this.state.qa as Rec | null, d)
        return
      case 'tempo':
        this.state.tempo = d
        return
      case 'qa_reply':
        this.state.qaReply = { ...d, at: this.env.now() }
        return
      case 'ping':
        void this.send('pong', undefined)
        return
      case 'upload_rejected':
        if (typeof d.sq_id === 'number') this.book.uploadReasons[String(d.sq_id)] = String(d.reason ?? '')
        return
      case 'error': {
        const code = String(d.code ?? '')
        if (code === 'answer_rejected') {
          const r = this.book.reject({
            submit_id: typeof d.submit_id === 'string' ? d.submit_id : undefined,
            sq_id: typeof d.sq_id === 'number' ? d.sq_id : undefined,
          })
          if (r) this.rejectAll([r])
          return
        }
        if (code === 'code_unknown') {
          // The refused code is never sent again: a stale one is dropped quietly (the LAN host
          // closes the socket and the close rule joins again), a typed one after showing the
          // error, so the join form's button joins without it.
          const typed = this.codeTyped
          this.forgetRefusedCode()
          if (typed) {
            this.errorRule(code, String(d.message ?? ''))
            return
          }
          this.state.lastError = null
          if (this.isRelay) this.sendJoin()
          return
        }
        this.errorRule(code, String(d.message ?? ''))
        return
      }
      case 'removed':
        this.state.phase = 'removed'
        this.clearLive(false)
        return
      case 'replaced':
        this.state.phase = 'replaced'
        this.clearLive(true)
        this.state.qaText = ''
        this.ws?.close()
        return
    }
  }

  private rejectAll(rs: Rejection[]) {
    for (const r of rs) {
      this.state.rejected = r
      this.addLog('warn', 'logRejected')
    }
  }

  private stateRule(d: Rec) {
    if (typeof d.run === 'number') this.takeRun(d.run)
    this.lastErrorCode = null
    this.state.joined = true
    const before = this.hadState
    this.hadState = true
    this.attempt = 0
    this.state.lastError = null
    if (this.state.conn !== 'connected') this.addLog('ok', before ? 'logBack' : 'logConnected')
    this.state.conn = 'connected'
    this.state.label = typeof d.label === 'string' ? d.label : ''
    if (typeof d.phase === 'string') this.state.phase = d.phase
    if (typeof d.my_code === 'string' && d.my_code) {
      const stored = readJson<string>(this.env.local, this.key_('code'), '')
      if (!stored) this.state.codeHint = true
      writeJson(this.env.local, this.key_('code'), d.my_code)
      this.state.myCode = d.my_code
      this.codeTyped = false
    }
    for (const k of Object.keys(this.state.answered)) delete this.state.answered[k]
    if (Array.isArray(d.answered)) for (const sq of d.answered) this.state.answered[String(sq)] = true
    this.state.groupBy = {}
    if (Array.isArray(d.group_answers)) for (const g of d.group_answers) this.applyGroupAnswer(g as Rec)
    this.state.files = validFiles(d.files)
    this.checkNewFiles()
    this.hint(d.lang)
    this.state.raw.unit = (d.active_unit as Rec) ?? null
    for (const uq of Array.isArray(this.state.raw.unit?.questions) ? (this.state.raw.unit!.questions as QuestionRec[]) : [])
      if (typeof uq?.sq_id === 'number') this.seenQuestions.set(uq.sq_id, uq)
    const fg = d.free_groups as Rec | null
    this.state.freeGroups = fg && fg.open ? fg : null
    this.state.qa = d.qa && typeof d.qa === 'object' ? mergeWall(null, d.qa as Rec) : null
    this.state.tempo = d.tempo ?? null
    this.state.review = d.review === true
    if (d.score && typeof d.score === 'object') {
      const sc = d.score as Rec
      this.state.score = { right: sc.right, graded: sc.graded }
      this.record.s = this.state.score as { right: number; graded: number }
      for (const [sq, v] of Object.entries((sc.verdicts as Rec) ?? {})) {
        const entry = this.record.e.find((e) => String(e.sq_id) === sq)
        if (entry) entry.ok = typeof v === 'boolean' ? v : null
      }
    }
    this.state.podium = d.podium ?? null
    this.state.podiumMine = d.podium ? (d.podium_mine ?? null) : null
    if ('group' in d) this.state.group = d.group
    const q = this.state.raw.unit ? this.firstOpenOfUnit(this.state.raw.unit) : ((d.active as QuestionRec) ?? null)
    if (q || Object.keys(this.state.answered).length) this.state.sawQuestion = true
    this.offsetFrom(d)
    this.showQuestion(q)
    this.state.raw.reveals = {}
    if (Array.isArray(d.reveals)) for (const r of d.reveals as Rec[]) this.state.raw.reveals[String(r.sq_id)] = r
    this.state.raw.reveal = (d.reveal as Rec) ?? null
    this.state.discussion = d.discussion === true
    this.state.picked = false
    this.relocalise()
    for (const r of [...Object.values(this.state.raw.reveals), ...(this.state.raw.reveal ? [this.state.raw.reveal] : [])]) this.reviewReveal(r)
    if (this.state.discussion && this.state.raw.question) this.rememberRound1(this.state.raw.question.sq_id)
    this.storeRecord()
    this.resend()
  }

  // --- runs, review and follow-up ---------------------------------------------------------------

  /**
   * Codes come round again, so a device keeps the run its answers belong to: another run drops
   * the pending and own answers (they would be resent or shown in the new session) and the review.
   */
  private takeRun(run: number) {
    const stored = readJson<number | null>(this.env.local, this.key_('run'), null)
    if (stored !== null && stored !== run) {
      this.book.forgetAll()
      for (const k of Object.keys(this.state.answered)) delete this.state.answered[k]
    }
    writeJson(this.env.local, this.key_('run'), run)
    if (this.record.run !== null && this.record.run !== run) this.resetReview()
    this.record.run = run
  }

  private resetReview() {
    this.record.e = []
    this.state.entries = this.record.e
    delete this.record.s
    this.state.score = null
    this.record.f = {}
    this.record.p = {}
    for (const ref of this.reviewMedia) this.media.delete(ref)
    this.reviewMedia.clear()
    removeKey(this.env.local, this.imgKey())
  }

  private readonly seenQuestions = new Map<number, QuestionRec>()
  private known(): Known {
    return {
      question: (sq) => this.seenQuestions.get(sq) ?? null,
      mine: (sq) => this.state.myAnswers[String(sq)],
      by: (sq) => this.state.groupBy[String(sq)] ?? null,
    }
  }

  /** Folds a reveal into the review; true when the record changed. */
  private reviewReveal(r: Rec, q: Rec | null = null): boolean {
    if (!foldReveal(this.record, r, this.known(), q)) return false
    this.state.entries = [...this.record.e]
    this.record.e = this.state.entries
    for (const ref of mediaRefs([q ?? this.seenQuestions.get(r.sq_id as number) ?? null, r])) {
      this.reviewMedia.add(ref)
      const e = this.fileTrack.get(ref)
      if (e) this.record.f[ref] = e
    }
    return true
  }

  private rememberRound1(sq: unknown) {
    const q = typeof sq === 'number' ? this.seenQuestions.get(sq) : undefined
    if (!q || Number(q.round ?? 1) >= 2) return
    this.record.p[JSON.stringify([q.qtype, q.title, q.body_md])] = q.sq_id
    this.storeRecord()
  }

  /** Writes the record while the review is on or a follow-up exists, else removes it. */
  storeRecord() {
    if (!this.state.review && !this.state.nachlauf) {
      removeKey(this.env.local, this.key_('review'))
      removeKey(this.env.local, this.imgKey())
      return
    }
    this.record.t = this.env.now()
    const href = this.env.location.href ?? `${this.env.location.origin}${this.env.location.pathname}${this.env.location.search}${this.env.location.hash}`
    // The link keeps its key while the session runs, so the follow-up can join again; never after.
    this.record.href = this.record.ende ? withoutKey(href) : href
    writeJson(this.env.local, this.key_('review'), this.record)
  }

  private applyFollowup(d: Rec) {
    const now = this.env.now()
    const tage = followupDays(d.days)
    const datum = this.record.datum ?? now
    this.state.nachlauf = { bis: now + tage * DAY_MS, tage, datum }
    Object.assign(this.record, { bis: this.state.nachlauf.bis, tage, datum })
    for (const item of Array.isArray(d.items) ? (d.items as Rec[]) : []) {
      const q = item.q as QuestionRec | undefined
      if (q && typeof q.sq_id === 'number') this.seenQuestions.set(q.sq_id, q)
      if (item.r && typeof item.r === 'object') this.reviewReveal(item.r as Rec, q ?? null)
    }
    this.storeRecord()
    void this.savePictures()
  }

  /** Keeps the review's pictures on the device for the follow-up. */
  async savePictures(): Promise<void> {
    const stored = readJson<{ b?: Record<string, string> } | null>(this.env.local, this.imgKey(), null)?.b ?? {}
    const wanted = mediaRefs(this.record.e).filter((ref) => !stored[ref])
    const found: Array<[string, string]> = []
    for (const ref of wanted) {
      const url = await this.pictureData(ref).catch(() => null)
      if (url) found.push([ref, url])
    }
    const b = capPictures(found, stored)
    writeJson(this.env.local, this.imgKey(), { t: this.env.now(), bis: this.record.bis, b })
    for (const [ref, url] of Object.entries(b)) {
      this.reviewMedia.add(ref)
      if (!this.media.has(ref)) this.remember(ref, url)
    }
  }

  private async pictureData(ref: string): Promise<string | null> {
    let url = this.media.get(ref) ?? null
    if (!url && this.isRelay && this.record.f[ref]) url = await this.fetchSealed(this.record.f[ref].id, this.record.f[ref].t)
    if (!url) url = `/${ref}`
    const res = await this.env.fetch(url)
    if (!res.ok) return null
    return pictureForReview(await res.blob())
  }

  /** `state.files` grew past the highest message seen on this device: the dialog opens. */
  private checkNewFiles() {
    const top = highestId(this.state.files as Rec[])
    const seen = readJson<number>(this.env.local, this.key_('files'), -1)
    if (top > seen) {
      writeJson(this.env.local, this.key_('files'), top)
      this.state.filesOpen = true
    }
  }

  private applyGroupAnswer(g: Rec) {
    if (typeof g.sq_id !== 'number' || this.book.isPending(g.sq_id)) return
    const sq = String(g.sq_id)
    this.state.groupBy[sq] = typeof g.by === 'string' ? g.by : ''
    const war = this.state.answered[sq] === true
    if (JSON.stringify(this.state.myAnswers[sq]) !== JSON.stringify(g.payload)) {
      this.state.myAnswers[sq] = g.payload
      writeJson(this.env.local, this.key_('mine'), this.state.myAnswers)
    }
    this.state.answered[sq] = true
    this.state.groupTick = { sq_id: g.sq_id, war, n: (this.state.groupTick?.n ?? 0) + 1 }
    this.onGroupAnswer?.(g.sq_id)
  }

  /** The stored switch code falls back to the own code when that differs from it, else goes. */
  private forgetRefusedCode() {
    const stored = readJson<string>(this.env.local, this.key_('code'), '')
    if (this.state.myCode && this.state.myCode !== stored) writeJson(this.env.local, this.key_('code'), this.state.myCode)
    else removeKey(this.env.local, this.key_('code'))
    this.codeTyped = false
  }

  errorRule(code: string, message: string) {
    this.lastErrorCode = code
    const decision = decideError(code, this.state.joined, this.lastVersionReload(), this.env.now())
    if (decision.ignore) return
    if (decision.fatal) {
      this.stopped = true
      if (this.reconnectTimer) clearTimeout(this.reconnectTimer)
      this.reconnectTimer = null
    }
    if (decision.reload) {
      writeText(this.env.session, 'zv_version_reload', String(this.env.now()))
      this.env.reload()
      return
    }
    if (decision.unjoin) this.state.joined = false
    if (decision.clearJoinData) {
      removeKey(this.env.local, this.key_('name'))
      removeKey(this.env.local, this.key_('pid'))
      removeKey(this.env.local, this.key_('mat'))
    }
    if (code === 'takeover_wait' && this.isRelay) this.schedule()
    if (code === 'name_required' && this.state.mode === 'anonymous') this.state.mode = 'pseudonym'
    this.state.lastError = { code, message }
  }

  private lastVersionReload(): number | null {
    const v = readText(this.env.session, 'zv_version_reload')
    const n = v === null ? NaN : Number(v)
    return Number.isFinite(n) ? n : null
  }

  /** Joins with a device-switch code typed by the participant. */
  rejoinWithCode(text: string) {
    const code = text.replace(/\s+/g, '').toUpperCase()
    if (!code) return
    writeJson(this.env.local, this.key_('code'), code)
    this.codeTyped = true
    writeJson(this.env.local, this.key_('cid'), newUuid())
    this.state.lastError = null
    this.stopped = false
    this.state.joined = false
    if (this.state.phase === 'replaced') this.state.phase = 'lobby'
    this.attempt = 0
    if (this.isRelay && this.relayJoined && this.ws?.readyState === 1) this.sendJoin()
    else if (this.ws && this.ws.readyState <= 1) this.ws.close()
    else this.connect()
  }

  /** The link that hands this participation over to another device. */
  uebergabeLink(): string {
    if (!this.state.myCode) return ''
    const params = new URLSearchParams(this.env.location.hash.replace(/^#/, ''))
    params.set('r', this.state.myCode)
    return `${this.env.location.origin}${this.env.location.pathname}${this.env.location.search}#${params.toString()}`
  }

  addLog(kind: 'ok' | 'warn', key: string) {
    const d = new Date(this.env.now())
    const at = `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`
    this.state.log.unshift({ at, kind, key })
    if (this.state.log.length > 50) this.state.log.length = 50
  }

  // --- answers ------------------------------------------------------------------------------------

  /** Sends an answer (a new one, or the resend of a pending one with its submit id). */
  sendAnswer(sqId: number, payload: unknown, submitId?: string): void {
    const entry = this.book.submit(sqId, payload, submitId)
    delete this.state.groupBy[String(sqId)]
    const taken = this.questionShownAt === null ? null : (this.env.now() - this.questionShownAt) / 1000
    const sent = this.send('answer_submit', { sq_id: sqId, submit_id: entry.submit_id, payload, client_time_taken_s: taken })
    void Promise.resolve(sent).then((ok) => {
      if (ok) this.book.sent(entry.submit_id)
    })
    if (this.state.rejected?.sq_id === sqId) this.state.rejected = null
  }

  private resend() {
    const ids = new Set<number>()
    const unit = this.state.raw.unit
    if (unit && Array.isArray(unit.questions)) for (const q of unit.questions as QuestionRec[]) ids.add(q.sq_id)
    else if (this.state.raw.question) ids.add(this.state.raw.question.sq_id)
    for (const sq of ids) {
      const p = this.book.pending[String(sq)]
      if (p) this.sendAnswer(sq, p.payload, p.submit_id)
    }
  }

  // --- groups, wall, pace and files ---------------------------------------------------------------

  createGroup() {
    return this.send('group_create', undefined)
  }
  joinGroup(letter: string) {
    return this.send('group_join', { letter })
  }
  leaveGroup() {
    return this.send('group_leave', undefined)
  }
  /** Sends a wall post; false when it could not go out (the reply then reads offline). */
  async askQuestion(text: string, reach = 'teacher', file?: unknown): Promise<boolean> {
    const d: Rec = { text, reach: reach || 'teacher' }
    if (file !== undefined) d.file = file
    const ok = await this.send('qa_ask', d)
    if (!ok) this.state.qaReply = { ok: false, offline: true, at: this.env.now() }
    return ok
  }
  voteQuestion(id: number, up: boolean) {
    return this.send('qa_vote', { id, up })
  }
  downQuestion(id: number, down: boolean) {
    return this.send('qa_down', { id, down })
  }
  /** Sends a pace value; it becomes the own value at once. */
  sendTempo(value: string) {
    this.state.tempo = { ...((this.state.tempo as Rec) ?? {}), mine: value }
    return this.send('tempo', { value })
  }
  /** Where a teacher's file is fetched: the LAN media route, or the relay's sealed copy. */
  async dateiUrl(item: { path: string; mime?: string }): Promise<string> {
    if (!this.isRelay) return `/media/${item.path.slice(6)}`
    const kept = this.fileUrls.get(item.path) ?? this.media.get(item.path)
    if (kept) return kept
    const e = this.fileTrack.get(item.path)
    if (!e) throw new Error('failed')
    const url = await this.fetchSealed(e.id, item.mime || e.t)
    if (!url) throw new Error('failed')
    this.fileUrls.set(item.path, url)
    return url
  }
  dismissPodium() {
    this.state.podiumDismissed = JSON.stringify(this.state.podium)
  }

  unterwegs(sqId: number): boolean {
    return this.book.isPending(sqId)
  }

  remainingMs(q: { deadline_ms?: number | null } | null): number | null {
    if (!q || typeof q.deadline_ms !== 'number') return null
    return q.deadline_ms - (this.env.now() + this.state.serverOffsetMs)
  }

  /** Uploads one attached file; resolves to its descriptor or throws "big", "type" or "failed". */
  async uploadFile(file: Blob & { name: string }): Promise<unknown> {
    if (!this.isRelay) {
      let res: Response
      try {
        res = await this.env.fetch(`/upload/${encodeURIComponent(this.code)}`, {
          method: 'POST',
          body: file,
          headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-File-Name': encodeURIComponent(file.name) },
        })
      } catch {
        throw new Error('failed')
      }
      if (res.status === 413) throw new Error('big')
      if (res.status === 400) throw new Error('type')
      if (!res.ok) throw new Error('failed')
      try {
        return await res.json()
      } catch {
        throw new Error('failed')
      }
    }
    if (!this.uploadToken || !this.key) throw new Error('failed')
    const id = randomHex(16)
    let res: Response
    try {
      const sealed = await sealBytes(this.key, new Uint8Array(await file.arrayBuffer()))
      res = await this.env.fetch(`/d/${encodeURIComponent(this.code)}/${id}`, {
        method: 'PUT',
        body: sealed as BodyInit,
        headers: { Authorization: `Bearer ${this.uploadToken}`, 'Content-Type': 'application/octet-stream' },
      })
    } catch {
      throw new Error('failed')
    }
    if (res.status === 413 || res.status === 507) throw new Error('big')
    if (!res.ok) throw new Error('failed')
    return { up: id, name: file.name, mime: file.type, size: file.size }
  }
}
