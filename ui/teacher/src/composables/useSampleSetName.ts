// A sample set as the teacher reads it: its name in the interface language, never its key.
import { useI18n } from 'vue-i18n'

export const SAMPLE_SETS = ['standard', 'einstieg', 'fragetypen'] as const

export function useSampleSetName(): (set: string | null | undefined) => string {
  const { t, te } = useI18n()
  return (set) => {
    if (!set) return t('sampleSet.all')
    return te(`sampleSet.name.${set}`) ? t(`sampleSet.name.${set}`) : t('sampleSet.other')
  }
}
