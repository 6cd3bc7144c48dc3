// The participant client's runs and review: the run its answers belong to, the review record with
// its follow-up, and the pictures kept on the device for it.
import type { Env, QuestionRec, Rec } from './client_state'
import { pictureForReview } from './pictures'
import { capPictures, DAY_MS, emptyRecord, followupDays, foldReveal, mediaRefs, recordValid, withoutKey, type Known, type ReviewRecord } from './review'
import { ClientSocket } from './socket'
import { readJson, removeKey, writeJson } from './storage'

type Rev = ReviewRecord

export abstract class ClientRuns extends ClientSocket {
  /** The review record of this code; its entries are shown through `state.entries`. */
  record: ReviewRecord
  protected readonly seenQuestions = new Map<number, QuestionRec>()

  constructor(env: Env) {
    super(env)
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
  }

  private imgKey() {
    return `${this.key_('review')}_img`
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

  /**
   * Codes come round again, so a device keeps the run its answers belong to: another run drops
   * the pending and own answers (they would be resent or shown in the new session) and the review.
   */
  protected takeRun(run: number) {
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

  private known(): Known {
    return {
      question: (sq) => this.seenQuestions.get(sq) ?? null,
      mine: (sq) => this.state.myAnswers[String(sq)],
      by: (sq) => this.state.groupBy[String(sq)] ?? null,
    }
  }

  /** Folds a reveal into the review; true when the record changed. */
  protected reviewReveal(r: Rec, q: Rec | null = null): boolean {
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

  protected rememberRound1(sq: unknown) {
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

  protected applyFollowup(d: Rec) {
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
}
