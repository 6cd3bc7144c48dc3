// State shared by the evaluation tabs: the filter, the display language and the minimum group size,
// and a loader that reads a command again whenever its arguments change.
import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import { invoke } from '../../bridge'
import { pref } from '../../composables/usePrefs'
import { useSampleVisibility } from '../../composables/useSampleVisibility'
import { statsFilter, type Preset } from './period'
import { formatDate, formatDateTime } from '../../render/dates'
import { percentText } from '../../render/numbers'

const courseId = ref<number | null>(null)
const topicId = ref<number | null>(null)
const minGroup = ref<number>(5)

export function useStatsFilter() {
  const preset = pref<Preset>('stats.preset')
  const { hidden } = useSampleVisibility()
  const lang = pref<string>('content.lang')
  // Rebuilt on every change, so "today" is the day of the request.
  const filter = computed(() => statsFilter({ preset: preset.value, courseId: courseId.value, topicId: topicId.value, samplesHidden: hidden.value }))
  return { preset, courseId, topicId, filter, lang, minGroup }
}

export async function loadMinGroup(): Promise<void> {
  try {
    const n = await invoke<number>('stats_mindestgroesse')
    if (typeof n === 'number') minGroup.value = n
  } catch {
    // The default stands.
  }
}

/** Whether a distribution over n answers may be shown. */
export const enoughAnswers = (n: unknown): boolean => typeof n === 'number' && n >= minGroup.value

export function useCommandData<T>(request: () => [string, Record<string, unknown>] | null): {
  data: Ref<T | null>
  error: Ref<string>
  loading: Ref<boolean>
  reload: () => Promise<void>
} {
  const data = shallowRef<T | null>(null)
  const error = ref('')
  const loading = ref(false)
  let seq = 0
  async function reload() {
    const r = request()
    const mine = ++seq
    if (!r) {
      data.value = null
      return
    }
    loading.value = true
    try {
      const value = await invoke<T>(r[0], r[1])
      if (mine === seq) {
        data.value = value
        error.value = ''
      }
    } catch (e: any) {
      if (mine === seq) {
        data.value = null
        error.value = typeof e?.message === 'string' ? e.message : String(e)
      }
    } finally {
      if (mine === seq) loading.value = false
    }
  }
  watch(() => JSON.stringify(request()), reload, { immediate: true })
  return { data, error, loading, reload }
}

/** A percentage as the tables show it. */
export const pct = (v: unknown, locale: string): string => percentText(v, locale, 1)

/** A stored UTC time ("2026-03-31 08:15:00") in the local calendar, or the text as it is. */
export function localTime(utc: unknown, locale: string, withTime = true): string {
  if (typeof utc !== 'string' || !utc) return '–'
  return withTime ? formatDateTime(utc, locale) : formatDate(utc, locale)
}
