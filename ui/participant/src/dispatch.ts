// The participant client's dispatch of server messages: the state frame, questions and units,
// reveals, groups, the wall and the error rule.
import { HOST_AWAY_MS } from './backoff'
import type { QuestionRec, Rec } from './client_state'
import { decideError } from './errors'
import { localiseQuestion, localiseUnit } from './localise'
import { ClientRuns } from './runs'
import { readJson, readText, removeKey, writeJson, writeText } from './storage'
import { acceptedHint } from './texts'
import { applyWall, highestId, mergeMine, mergeWall, validFiles } from './wall'

/** A payload of null arrives as an empty object from the frame reader. */
function frameNull(d: Rec): Rec | null {
  return d && Object.keys(d).length ? d : null
}

export abstract class ClientDispatch extends ClientRuns {
  protected codeTyped = false
  questionShownAt: number | null = null
  private shownKey = ''
  protected metaTimer: ReturnType<typeof setTimeout> | null = null
  /** Called when a group answer replaced the own answer of the shown question (the view reloads). */
  onGroupAnswer: ((sqId: number) => void) | null = null

  protected applyMeta(m: Rec) {
    const before = this.state.mode
    this.state.mode = typeof m.mode === 'string' ? m.mode : 'anonymous'
    this.state.participants = Array.isArray(m.participants) ? (m.participants as Array<{ id: number; name: string }>) : []
    this.state.allowGuests = m.allow_guests !== false
    this.state.codesSupported = m.codes === true
    this.state.metaReady = true
    if (this.metaTimer) clearTimeout(this.metaTimer)
    if (before !== 'anonymous' && this.state.mode === 'anonymous') this.maybeConnect()
  }

  protected maybeConnect() {
    if (this.state.linkBroken) return
    if (this.state.mode === 'anonymous' || this.hasJoinData()) this.connect()
  }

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

  protected dispatch(t: string, d: Rec): void {
    switch (t) {
      case 'meta':
        this.offsetFrom(d)
        this.applyMeta(d)
        this.joinIfReady()
        return
      case 'clock':
        this.offsetFrom(d)
        if (typeof d.nonce === 'string') this.sendAgain(d.nonce)
        return
      case 'state':
        return this.stateRule(d)
      case 'question_open':
        this.state.rejected = null
        // A new question takes the screen: the handout panel would catch the taps on its choices.
        this.state.filesOpen = false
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
        if (this.state.raw.question && this.state.raw.question.sq_id === d.sq_id) this.state.raw.question = { ...this.state.raw.question, closed: true }
        this.state.discussion = d.discussion === true
        if (this.state.discussion) this.rememberRound1(d.sq_id)
        this.relocalise()
        return
      case 'unit_open': {
        this.state.rejected = null
        this.state.filesOpen = false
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
      case 'pause':
        this.state.paused = d.paused === true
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
        this.state.qa = applyWall(this.state.qa as Rec | null, d)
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
    // The group first: its answers are kept under its key.
    if ('group' in d) this.state.group = d.group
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
    this.state.paused = d.paused === true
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
    const q = this.state.raw.unit ? this.firstOpenOfUnit(this.state.raw.unit) : ((d.active as QuestionRec) ?? null)
    if (q || Object.keys(this.state.answered).length) this.state.sawQuestion = true
    this.offsetFrom(d)
    this.showQuestion(q)
    this.state.raw.reveals = {}
    if (Array.isArray(d.reveals)) for (const r of d.reveals as Rec[]) this.state.raw.reveals[String(r.sq_id)] = r
    this.state.raw.reveal = (d.reveal as Rec) ?? null
    // A single question's reveal comes alone (the list holds a block's): the question shows it as
    // revealed either way, as after the live "reveal" message.
    const single = this.state.raw.reveal
    if (single && typeof single.sq_id === 'number') this.state.raw.reveals[String(single.sq_id)] = single
    this.state.discussion = d.discussion === true
    this.state.picked = false
    this.relocalise()
    for (const r of [...Object.values(this.state.raw.reveals), ...(this.state.raw.reveal ? [this.state.raw.reveal] : [])]) this.reviewReveal(r)
    if (this.state.discussion && this.state.raw.question) this.rememberRound1(this.state.raw.question.sq_id)
    this.storeRecord()
    this.resend()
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

  /** Notes under which key the answer to `sqId` is kept: the group's while this device is in one, else its own. */
  protected noteAnsweredAs(sqId: number) {
    const slot = (this.state.group as Rec | null)?.slot
    if (typeof slot === 'string' && slot) this.state.answeredAs[String(sqId)] = slot
    else delete this.state.answeredAs[String(sqId)]
    writeJson(this.env.local, this.key_('as'), this.state.answeredAs)
  }

  private applyGroupAnswer(g: Rec) {
    if (typeof g.sq_id !== 'number' || this.book.isPending(g.sq_id)) return
    this.noteAnsweredAs(g.sq_id)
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

  protected abstract resend(): void
}
