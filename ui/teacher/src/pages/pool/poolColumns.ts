// The pool list's columns: which are shown, their widths, and the room the table needs.
import { computed, type Ref } from 'vue'
import { pref } from '../../composables/usePrefs'

const ALL_COLUMNS = ['type', 'title', 'topic', 'time', 'scenario', 'tags', 'updated'] as const
// The title takes the room the other columns leave, until the teacher gives it a width.
// The type column holds the widest badge ("Formula", "Schätz.").
const DEFAULT_WIDTH: Record<string, number> = { type: 92, topic: 150, time: 52, scenario: 130, tags: 120, updated: 100 }
const DEFAULT_HIDDEN = ['topic', 'tags', 'updated']

/** `listWidth` is the width the list has on the page. */
export function usePoolColumns(listWidth: Ref<number>) {
  const hiddenCols = pref<string[] | null>('pool.hiddenCols')
  const colWidths = pref<Record<string, number> | null>('pool.colWidths')
  const optionalColumns = ALL_COLUMNS.filter((c) => c !== 'title')
  const hidden = computed(() => (Array.isArray(hiddenCols.value) ? hiddenCols.value : DEFAULT_HIDDEN))
  const widthOf = (c: string): number | null => colWidths.value?.[c] ?? DEFAULT_WIDTH[c] ?? null
  const neededWidth = (cols: readonly string[]) => 32 + 88 + cols.reduce((n, c) => n + (widthOf(c) ?? 72), 0)
  // Until the teacher chooses the columns, the scenario gives way when the list is too narrow for it.
  const visibleColumns = computed(() => {
    const shown = ALL_COLUMNS.filter((c) => !hidden.value.includes(c))
    if (Array.isArray(hiddenCols.value) || neededWidth(shown) <= listWidth.value) return shown
    return shown.filter((c) => c !== 'scenario')
  })
  // Once the title has a width of its own, an empty last column takes what is left over.
  const titleSized = computed(() => typeof colWidths.value?.title === 'number')
  const tableMinWidth = computed(() => neededWidth(visibleColumns.value))
  function toggleColumn(c: string) {
    const now = [...hidden.value]
    hiddenCols.value = now.includes(c) ? now.filter((x) => x !== c) : [...now, c]
  }
  return { optionalColumns, hidden, visibleColumns, widthOf, titleSized, tableMinWidth, toggleColumn }
}
