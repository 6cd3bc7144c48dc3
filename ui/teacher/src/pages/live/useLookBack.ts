// An earlier result on the wall: a finished question of this session, the preview of one not yet asked,
// or a question from the archive; taken off again by the next step.
import { ref, type Ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { Dialog } from 'quasar'
import { emit, invoke } from '../../bridge'
import { BEAMER_EVENTS } from '../../beamer/protocol'
import LookBackDialog, { type LookBackChoice } from './LookBackDialog.vue'
import { isFinished, type Entry } from './entries'

export interface LookBackContext {
  snapshot: Record<string, any>
  current: Ref<Record<string, any> | null>
  selectedEntry: Ref<Entry | null | undefined>
  selectedGhost: Ref<{ question_id: number } | null | undefined>
  fail: (e: unknown) => void
}

export function useLookBack({ snapshot, current, selectedEntry, selectedGhost, fail }: LookBackContext) {
  const { locale } = useI18n()
  const lookBack = ref(false)
  async function toggleLookBack() {
    if (lookBack.value) return takeOffLookBack()
    const e = selectedEntry.value
    const lang = String(snapshot.question_lang ?? '') || locale.value
    try {
      let data: Record<string, any> | null = null
      if (e?.kind === 'q' && isFinished(e.status)) data = await invoke('session_review_data', { sqId: e.items[0].sq_id })
      else {
        const qid = e?.kind === 'q' ? e.items[0].question_id : selectedGhost.value?.question_id
        if (qid !== undefined) data = await invoke('question_preview_data', { questionId: qid })
      }
      if (!data) return
      await emit(BEAMER_EVENTS.review, { ...data, lang })
      lookBack.value = true
    } catch (err) {
      fail(err)
    }
  }
  async function openLookBackDialog() {
    const lang = String(snapshot.question_lang ?? '') || locale.value
    const choice = await new Promise<LookBackChoice | null>((resolve) =>
      Dialog.create({ component: LookBackDialog, componentProps: { courseId: current.value?.course_id ?? null, lang } })
        .onOk((v: LookBackChoice) => resolve(v))
        .onCancel(() => resolve(null)),
    )
    if (!choice) return
    try {
      const data =
        choice.kind === 'archive'
          ? await invoke<Record<string, any>>('archive_review_data', { sessionQuestionId: choice.sessionQuestionId })
          : await invoke<Record<string, any>>('question_preview_data', { questionId: choice.questionId })
      if (!data) return
      await emit(BEAMER_EVENTS.review, { ...data, lang })
      lookBack.value = true
    } catch (e) {
      fail(e)
    }
  }
  async function takeOffLookBack() {
    if (!lookBack.value) return
    lookBack.value = false
    await emit(BEAMER_EVENTS.review, null)
  }
  return { lookBack, toggleLookBack, openLookBackDialog, takeOffLookBack }
}
