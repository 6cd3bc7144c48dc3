// Every notice shown is named after the cockpit area it came from and recorded in a short log.
import { reactive, ref } from 'vue'
import { Notify, type QNotifyCreateOptions } from 'quasar'
import { failureNotice } from '../bridge'

export interface LogEntry {
  at: number
  type: string
  message: string
}

export const LOG_LIMIT = 200

const entries = reactive<LogEntry[]>([])
const unseenErrors = ref(0)

/** The message with the area's name in front, unless it already starts with it. */
export function withArea(message: string, area: string | null): string {
  if (!area || message.startsWith(area)) return message
  return `${area}: ${message}`
}

export function record(type: string, message: string, at = Date.now()): void {
  entries.unshift({ at, type, message })
  if (entries.length > LOG_LIMIT) entries.splice(LOG_LIMIT)
  if (type === 'negative') unseenErrors.value++
}

let installed = false

/**
 * Sets the notice defaults and routes every Notify.create through the log.
 * areaName gives the name of the current cockpit area, or null outside the cockpit.
 */
export function installNotifyLog(areaName: () => string | null, $q?: { notify: unknown }): void {
  if (installed) return
  installed = true
  Notify.setDefaults({ position: 'bottom-right', timeout: 4000, progress: false, actions: [{ icon: 'close', color: 'white', round: true, dense: true }] })
  const create = Notify.create.bind(Notify)
  ;(Notify as any).create = (opts: QNotifyCreateOptions | string) => {
    const o: QNotifyCreateOptions = typeof opts === 'string' ? { message: opts } : { ...opts }
    const message = withArea(String(o.message ?? ''), areaName())
    o.message = message
    record(o.type ?? 'info', message)
    return create(o)
  }
  // useQuasar().notify holds the function it was installed with.
  if ($q) $q.notify = Notify.create
}

export function useNotifyLog() {
  return {
    entries,
    unseenErrors,
    /** The log was opened: error notices from now on count as unseen. */
    markSeen: () => {
      unseenErrors.value = 0
    },
    clear: () => {
      entries.splice(0)
      unseenErrors.value = 0
    },
    asText: () => entries.map((e) => `${new Date(e.at).toLocaleString()} ${e.type}: ${e.message}`).join('\n'),
  }
}

/** The notice for a rejected command: its message, or the rejection as text; a refusal as a warning. */
export function notifyError(e: unknown): void {
  Notify.create(failureNotice(e))
}
