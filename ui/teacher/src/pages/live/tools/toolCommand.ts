// Commands of the classroom tools: a rejected command shows its message and changes nothing.
import { Notify } from 'quasar'
import { failureNotice, invoke } from '../../../bridge'
import { useCommands } from '../../../composables/useCommands'

export type Outcome<T> = { ok: true; value: T } | { ok: false }

export async function run<T = unknown>(name: string, args?: Record<string, unknown>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await invoke<T>(name, args) }
  } catch (e) {
    Notify.create(failureNotice(e))
    return { ok: false }
  }
}

/** True when every named command is bound (controls of unbound commands stay hidden). */
export function useBound() {
  const { bound } = useCommands()
  return (...names: string[]) => names.every((n) => bound(n))
}
