// The participant client's core: session code and transport from the address, storage per code,
// the start and the join, the answers, and what the page asks of it; the socket, the dispatch of
// server messages and the runs with their review are the layers below it.
import type { Env, QuestionRec, Rec } from './client_state'
import { ClientDispatch } from './dispatch'
import { newUuid, randomHex } from './ids'
import { sealBytes } from './seal'
import { readJson, writeJson } from './storage'

const CODE_FORM = /^[A-Z]\d{3}$/

export class ParticipantClient extends ClientDispatch {
  private readonly fileUrls = new Map<string, string>()
  private livenessTimer: ReturnType<typeof setInterval> | null = null

  constructor(env: Env) {
    super(env)
    const params = new URLSearchParams(env.location.hash.replace(/^#/, ''))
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

  // --- answers ------------------------------------------------------------------------------------

  /** Sends an answer (a new one, or the resend of a pending one with its submit id). */
  sendAnswer(sqId: number, payload: unknown, submitId?: string): void {
    const entry = this.book.submit(sqId, payload, submitId)
    delete this.state.groupBy[String(sqId)]
    this.noteAnsweredAs(sqId)
    const taken = this.questionShownAt === null ? null : (this.env.now() - this.questionShownAt) / 1000
    const sent = this.send('answer_submit', {
      sq_id: sqId,
      submit_id: entry.submit_id,
      payload,
      client_time_taken_s: taken,
      order: entry.order,
    })
    void Promise.resolve(sent).then((ok) => {
      if (ok) this.book.sent(entry.submit_id)
    })
    if (this.state.rejected?.sq_id === sqId) this.state.rejected = null
  }

  protected resend() {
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
