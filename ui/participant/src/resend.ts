// The payloads a relayed page sent on its current connection, so that one the host refused only
// for its stamp's time (it answers "clock" with its own time) goes once more, stamped right.
import { NONCE_TEXT } from './seal'

/** As long as the host would still take a payload: a later "clock" is for a copy. */
export const RESEND_WINDOW_MS = 120_000
/**
 * A refusal is the page's own fault only when the host's time shows the stamp was off by more
 * than this; a copy of a well-stamped payload, replayed later, is not sent again.
 */
export const RESEND_SKEW_MS = 2_000
const KEPT = 64
// Payloads the host takes without judging their stamp (they change nothing): never refused for it.
const UNJUDGED = new Set(['pong', 'meta_request', 'fern_stand'])

export interface SentPayload {
  t: string
  d: unknown
}
interface Entry extends SentPayload {
  offsetMs: number
  at: number
  again: boolean
}

export class SentPayloads {
  private readonly sent = new Map<string, Entry>()

  /** A payload as sealed (`sealed`), stamped with `offsetMs` at the page's time `at`; `again` for a second sending. */
  note(sealed: string, msg: SentPayload, offsetMs: number, at: number, again = false): void {
    if (UNJUDGED.has(msg.t)) return
    this.sent.set(sealed.slice(0, NONCE_TEXT), { ...msg, offsetMs, at, again })
    while (this.sent.size > KEPT) this.sent.delete(this.sent.keys().next().value as string)
  }

  /** A new connection: what went out on the last one is not sent again. */
  clear(): void {
    this.sent.clear()
  }

  /**
   * The message to send again after the host refused the payload with this nonce for its time,
   * now that the page's offset to the host's clock is `offsetMs`; null when it was sent again
   * already, is too old, or was stamped right (then the refused payload was a copy).
   */
  refused(nonce: string, offsetMs: number, now: number): SentPayload | null {
    const e = this.sent.get(nonce)
    if (!e) return null
    this.sent.delete(nonce)
    if (e.again || now - e.at > RESEND_WINDOW_MS || Math.abs(e.offsetMs - offsetMs) <= RESEND_SKEW_MS) return null
    return { t: e.t, d: e.d }
  }
}
