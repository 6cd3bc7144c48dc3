// The error rule: which codes end the join, and the join-form text of every code.
export const FATAL_CODES = new Set([
  'client_id_reserved',
  'name_taken',
  'name_required',
  'verify_failed',
  'verify_locked',
  'session_full',
  'join_closed',
  'removed',
  'code_unknown',
  'wrong_code',
  'version',
  'bad_hello',
  'room_taken',
  'not_on_list',
])
const CLEARS_JOIN_DATA = new Set(['name_taken', 'name_required', 'verify_failed', 'verify_locked', 'not_on_list'])
export const VERSION_RELOAD_GAP_MS = 300_000

export interface ErrorDecision {
  ignore: boolean // a non-fatal code while joined
  fatal: boolean // stops reconnecting
  reload: boolean // a "version" mismatch reloads the page
  unjoin: boolean // joined = false
  clearJoinData: boolean // forget name, participant id and student id
}

/** What an error code does, given whether the device is joined and when the page last reloaded itself. */
export function decideError(code: string, joined: boolean, lastReloadMs: number | null, nowMs: number): ErrorDecision {
  const fatal = FATAL_CODES.has(code)
  const d: ErrorDecision = { ignore: false, fatal, reload: false, unjoin: false, clearJoinData: false }
  if (!fatal) {
    d.ignore = joined
    return d
  }
  if (code === 'version') d.reload = lastReloadMs === null || nowMs - lastReloadMs >= VERSION_RELOAD_GAP_MS
  else d.unjoin = true
  d.clearJoinData = CLEARS_JOIN_DATA.has(code)
  return d
}

const CODE_KEYS: Record<string, string> = {
  name_taken: 'nameTaken',
  name_required: 'nameRequired',
  verify_failed: 'verifyFailed',
  verify_locked: 'verifyLocked',
  takeover_wait: 'takeoverWait',
  code_unknown: 'codeUnknown',
  join_closed: 'joinClosed',
  removed: 'joinRemoved',
  full: 'roomFull',
  room_full: 'roomFull',
  version: 'versionMismatch',
  wrong_code: 'wrongCode',
  no_host: 'noHost',
  room_taken: 'roomTaken',
  bad_hello: 'badHello',
  key: 'keyError',
  insecure: 'insecureRelay',
  session_full: 'sessionFull',
  not_on_list: 'listOnly',
}

/** The text of an error on the join form; the host's message for codes without a text of their own. */
export function errorText(t: (key: string, ...a: unknown[]) => string, err: { code: string; message: string }): string {
  const key = CODE_KEYS[err.code]
  if (!key) return err.message
  if (key === 'verifyLocked') {
    const m = /\d+/.exec(err.message ?? '')
    return t(key, m ? Number(m[0]) : 60)
  }
  return t(key)
}
