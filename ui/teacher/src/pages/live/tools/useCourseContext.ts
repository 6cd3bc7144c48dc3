// The running session's course and join mode, and the active course members, for groups and drawing.
import { ref, watch, type Ref } from 'vue'
import { invoke } from '../../../bridge'

export interface CourseMember {
  id: number
  display_name: string
}

export function useCourseContext(joinCode: Ref<string>) {
  const courseId = ref<number | null>(null)
  const anonymous = ref(true)
  const members = ref<CourseMember[]>([])

  async function load() {
    try {
      const cur = await invoke<Record<string, any> | null>('session_current')
      courseId.value = typeof cur?.course_id === 'number' ? cur.course_id : null
      anonymous.value = (cur?.join_mode ?? 'anonymous') === 'anonymous'
      members.value =
        courseId.value === null
          ? []
          : ((await invoke<any[]>('participant_list', { courseId: courseId.value })) ?? []).filter((p) => p.active !== false && p.active !== 0)
    } catch {
      // Without the session's data the tools offer only what works for connected devices.
      courseId.value = null
      members.value = []
    }
  }
  watch(joinCode, (code) => code && void load(), { immediate: true })
  return { courseId, anonymous, members, reload: load }
}
