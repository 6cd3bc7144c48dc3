// Whether sample content is shown anywhere.
import { computed } from 'vue'
import { pref } from './usePrefs'

export function useSampleVisibility() {
  const hidden = pref<boolean>('samples.hidden')
  return {
    hidden,
    visible: computed(() => !hidden.value),
    /** Keeps the items that may be shown; isSample tells whether an item is sample content. */
    filter<T>(items: T[], isSample: (item: T) => boolean): T[] {
      return hidden.value ? items.filter((i) => !isSample(i)) : items
    },
  }
}
