// A form that holds number fields asks them, before it stores anything, whether one of them holds
// a text it cannot read; each field reports itself while it is on screen.
import { inject, onBeforeUnmount, provide, reactive, type InjectionKey } from 'vue'

interface NumberChecks {
  unreadable: Set<symbol>
}

const KEY: InjectionKey<NumberChecks> = Symbol('numberChecks')

/** For the form: whether any of its number fields holds an unreadable text. */
export function provideNumberChecks(): { anyUnreadable: () => boolean } {
  const checks = reactive<NumberChecks>({ unreadable: new Set() })
  provide(KEY, checks)
  return { anyUnreadable: () => checks.unreadable.size > 0 }
}

/** For a field: reports its state to the form around it, if there is one. */
export function reportNumberState(): (bad: boolean) => void {
  const checks = inject(KEY, null)
  const me = Symbol('numberField')
  onBeforeUnmount(() => checks?.unreadable.delete(me))
  return (bad) => {
    if (!checks) return
    if (bad) checks.unreadable.add(me)
    else checks.unreadable.delete(me)
  }
}
