// The participant page's reactive state, and the browser environment the client runs in.
import { reactive } from 'vue'
import type { Rejection } from './answers'
import type { Question } from './payload'
import { safeStorage } from './storage'
import type { ReviewRecord } from './review'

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

export type Rec = Record<string, unknown>
export type QuestionRec = Question & Rec
export interface LogEntry {
  at: string
  kind: 'ok' | 'warn'
  key: string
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
    paused: false,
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
    /** The group key an answer went under, by question: a chart keys the group's ideas by it. */
    answeredAs: {} as Record<string, string>,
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
