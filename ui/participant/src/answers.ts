// The bookkeeping of answers: pending until the host acknowledges them, the own answers, the
// submit ids in flight, rejections and the answers too large for the relay.
import { newUuid } from './ids'
import { utf8Length } from './payload'

/** `order`: the answer's place among the device's answers; the host keeps only the newest. */
export interface PendingAnswer {
  submit_id: string
  payload: unknown
  order?: number
}
export interface Rejection {
  sq_id: number
  upload?: string
  reason?: string
}
export const MAX_FRAME = 131_072

/** The estimated relay frame size of an answer, sealed and wrapped. */
export function estimatedFrame(sqId: number, submitId: string, payload: unknown): number {
  const env = JSON.stringify({ v: 2, t: 'answer_submit', d: { sq_id: sqId, submit_id: submitId, payload } })
  return Math.ceil(((utf8Length(env) + 28) * 4) / 3) + 64
}

export interface AnswerStores {
  savePending(p: Record<string, PendingAnswer>): void
  saveMine(m: Record<string, unknown>): void
  /** The order of a new answer: above every order given before on this device. */
  nextOrder(): number
}

export class AnswerBook {
  inFlight: string[] = []
  uploadReasons: Record<string, string> = {}
  constructor(
    public pending: Record<string, PendingAnswer>,
    public mine: Record<string, unknown>,
    public answered: Record<string, boolean>,
    readonly stores: AnswerStores,
  ) {}

  /** Records a new answer (or the resend of a pending one, with its order) and returns what to send. */
  submit(sqId: number, payload: unknown, submitId: string = newUuid()): PendingAnswer {
    const before = this.pending[String(sqId)]
    const order = before?.submit_id === submitId && before.order !== undefined ? before.order : this.stores.nextOrder()
    const entry = { submit_id: submitId, payload, order }
    this.pending[String(sqId)] = entry
    this.mine[String(sqId)] = payload
    this.stores.savePending(this.pending)
    this.stores.saveMine(this.mine)
    return entry
  }

  /** Drops the pending and own answers of an earlier run (the same ids mean other questions now). */
  forgetAll(): void {
    for (const k of Object.keys(this.pending)) delete this.pending[k]
    for (const k of Object.keys(this.mine)) delete this.mine[k]
    this.inFlight = []
    this.stores.savePending(this.pending)
    this.stores.saveMine(this.mine)
  }

  sent(submitId: string): void {
    if (!this.inFlight.includes(submitId)) this.inFlight.push(submitId)
  }

  isPending(sqId: number): boolean {
    return this.pending[String(sqId)] !== undefined
  }

  /** `answer_ack`: returns the sq_ids now answered. */
  ack(submitId: string): number[] {
    this.inFlight = this.inFlight.filter((s) => s !== submitId)
    const done: number[] = []
    for (const [sq, p] of Object.entries(this.pending))
      if (p.submit_id === submitId) {
        delete this.pending[sq]
        this.answered[sq] = true
        done.push(Number(sq))
      }
    if (done.length) this.stores.savePending(this.pending)
    return done
  }

  /** `answer_rejected` (or too large): removes the pending answer; null when none is known. */
  reject(msg: { submit_id?: string; sq_id?: number }, reason?: string): Rejection | null {
    const submitId = msg.submit_id ?? this.inFlight[0]
    if (submitId) this.inFlight = this.inFlight.filter((s) => s !== submitId)
    let sq: string | undefined
    if (submitId) sq = Object.keys(this.pending).find((k) => this.pending[k].submit_id === submitId)
    if (sq === undefined && msg.sq_id !== undefined && this.pending[String(msg.sq_id)]) sq = String(msg.sq_id)
    if (sq === undefined && msg.sq_id === undefined) return null
    const sqKey = sq ?? String(msg.sq_id)
    if (sq !== undefined) {
      delete this.pending[sq]
      this.stores.savePending(this.pending)
    }
    if (!this.answered[sqKey] && this.mine[sqKey] !== undefined) {
      delete this.mine[sqKey]
      this.stores.saveMine(this.mine)
    }
    const rejection: Rejection = { sq_id: Number(sqKey) }
    const upload = this.uploadReasons[sqKey]
    if (upload) rejection.upload = upload
    delete this.uploadReasons[sqKey]
    if (reason) rejection.reason = reason
    return rejection
  }

  /** The answers the relay refused as too large: the named one, else the oversized, else the newest in flight. */
  tooLarge(submitId?: string): Rejection[] {
    let ids: string[]
    if (submitId) ids = [submitId]
    else {
      ids = Object.entries(this.pending)
        .filter(([sq, p]) => estimatedFrame(Number(sq), p.submit_id, p.payload) > MAX_FRAME)
        .map(([, p]) => p.submit_id)
      if (!ids.length && this.inFlight.length) ids = [this.inFlight[this.inFlight.length - 1]]
    }
    const out: Rejection[] = []
    for (const id of ids) {
      const r = this.reject({ submit_id: id }, 'too_large')
      if (r) out.push(r)
    }
    return out
  }
}
