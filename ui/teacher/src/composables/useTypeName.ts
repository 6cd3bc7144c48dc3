// A question type as the teacher reads it: its name in the interface language, never its tag.
import { useI18n } from 'vue-i18n'
import { isKnownType } from '../pages/pool/types'

export function useTypeName(): (qtype: unknown) => string {
  const { t } = useI18n()
  return (qtype) => {
    const tag = String(qtype ?? '')
    return isKnownType(tag) ? t(`pool.type.${tag}`) : tag
  }
}
