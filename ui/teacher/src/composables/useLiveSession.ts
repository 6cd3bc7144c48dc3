// The snapshot and the answer feed of the running session, with the question flow commands.
import { getCurrentScope, onScopeDispose, reactive, ref } from 'vue'
import { invoke, listen, type Unlisten } from '../bridge'
import { localizeSnapshot } from '../render/localize'

export const FEED_BATCH_MS = 150
export const FEED_LIMIT = 200

export interface FeedEntry {
  at: number
  [key: string]: any
}

/**
 * Incoming answers are gathered for a short while and then put in front of the feed, newest first,
 * so that a burst of answers costs one update and the feed never grows beyond its limit.
 */
export function createAnswerFeed(opts: { batchMs?: number; limit?: number; now?: () => number } = {}) {
  const batchMs = opts.batchMs ?? FEED_BATCH_MS
  const limit = opts.limit ?? FEED_LIMIT
  const now = opts.now ?? Date.now
  const feed = ref<FeedEntry[]>([])
  let batch: FeedEntry[] = []
  let timer: ReturnType<typeof setTimeout> | null = null
  const flush = () => {
    timer = null
    const arrived = batch.reverse()
    batch = []
    feed.value = [...arrived, ...feed.value].slice(0, limit)
  }
  return {
    feed,
    push(answer: Record<string, any>) {
      batch.push({ ...answer, at: now() })
      if (!timer) timer = setTimeout(flush, batchMs)
    },
    clear() {
      batch = []
      feed.value = []
    },
    /** Answers that stood before the feed listened: put behind it, each answer once. */
    recall(standing: Record<string, any>[]) {
      // An answer that came in names the identity it stands under (a group's slot); a recalled one is that identity.
      const key = (a: Record<string, any>) => `${a.sq_id}\u0000${a.holder ?? a.client_id}`
      const known = new Set([...batch, ...feed.value].map(key))
      const older = standing.filter((a) => !known.has(key(a))).map((a) => ({ ...a, at: 0 }))
      if (older.length) feed.value = [...feed.value, ...older].slice(0, limit)
    },
    stop() {
      if (timer) clearTimeout(timer)
      timer = null
      batch = []
    },
  }
}

export function emptySnapshot(): Record<string, any> {
  return { phase: 'lobby', join_code: '', connected: 0, playlist: [] }
}

/** Expected answers to a question: the connected devices (or groups) plus those who answered and left. */
export function expectedAnswers(snap: Record<string, any>, sqId: number): number {
  const entry = (snap.playlist ?? []).find((e: any) => e.sq_id === sqId)
  const gone = Number(entry?.gone_answered ?? 0)
  const gp = snap.group_phase
  if (gp) {
    const groups = Array.isArray(gp.groups) ? gp.groups.length : Number(gp.groups ?? 0)
    const loose = (snap.participants ?? []).filter((p: any) => p.connected && !p.group).length
    return groups + loose + gone
  }
  return Number(snap.connected ?? 0) + gone
}

export interface LiveSessionOptions {
  /** Ask the backend for a fresh snapshot at start and when the window is shown again. */
  requestState?: boolean
  /** The language the questions are shown in; the snapshot's question language by default. */
  lang?: () => string | undefined
}

export function useLiveSession(opts: LiveSessionOptions = {}) {
  const snapshot = reactive<Record<string, any>>(emptySnapshot())
  const answers = createAnswerFeed()
  const offs: Unlisten[] = []
  let alive = true

  const apply = (payload: Record<string, any>) => {
    if (!payload || typeof payload !== 'object') return
    const lang = opts.lang?.() ?? payload.question_lang ?? snapshot.question_lang
    Object.assign(snapshot, lang ? localizeSnapshot(payload, lang) : payload)
  }
  const request = () => invoke('session_request_state').catch(() => {})
  const onVisible = () => {
    if (document.visibilityState === 'visible') void request()
  }

  void (async () => {
    for (const [event, handler] of [
      ['session://state', apply],
      ['session://answer_in', (a: any) => answers.push(a ?? {})],
    ] as const) {
      try {
        const off = await listen(event, handler as any)
        if (alive) offs.push(off)
        else off()
      } catch {
        // A failed subscription is ignored.
      }
    }
    if (opts.requestState !== false && alive) void request()
  })()
  if (opts.requestState !== false) document.addEventListener('visibilitychange', onVisible)

  const stop = () => {
    alive = false
    offs.splice(0).forEach((off) => off())
    answers.stop()
    document.removeEventListener('visibilitychange', onVisible)
  }
  if (getCurrentScope()) onScopeDispose(stop)

  return {
    snapshot,
    feed: answers.feed,
    stop,
    expected: (sqId: number) => expectedAnswers(snapshot, sqId),
    /** Lists the answers the engine holds for a question that this page did not see come in. */
    recall: async (sqId: number) => {
      const standing = await invoke<Record<string, any>[]>('session_answers', { sqId }).catch(() => [])
      if (alive && Array.isArray(standing)) answers.recall(standing)
    },
    openQuestion: (sqId: number, timerS: number | null) => invoke('session_open_question', { sqId, timerS }),
    closeQuestion: (sqId: number) => invoke('session_close_question', { sqId }),
    reveal: (sqId: number) => invoke('session_reveal', { sqId }),
    setDeadline: (timerS: number | null) => invoke('session_set_deadline', { timerS }),
    setDeadlineLock: (lock: boolean) => invoke('session_set_deadline_lock', { lock }),
    pick: (onlyAnsweredActive: boolean) => invoke('session_pick', { onlyAnsweredActive }),
    end: () => invoke('session_end'),
  }
}
