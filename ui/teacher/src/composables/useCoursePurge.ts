// A course past its retention: put the deadline off by 30 days, or delete the names after a
// confirmation that lists what goes. Shared by the start page and the courses page.
import { Dialog, Notify } from 'quasar'
import { failureNotice, invoke } from '../bridge'
import { t } from '../i18n'
import { counted } from '../i18n/counted'

export const SNOOZE_DAYS = 30

type Preview = { participant_names: number; sessions: number; answers: number; trash_entries?: number }

/** The confirmation's text: what goes, what stays, and what leaves the trash for good with the names. */
export function purgeMessage(p: Preview): string {
  const c = counted(t, { names: p.participant_names, sessions: p.sessions, answers: p.answers, entries: p.trash_entries })
  const text = t('start.purgeConfirm', c)
  return p.trash_entries ? `${text}\n\n${t('start.purgeTrash', c)}` : text
}

function confirmPurge(name: string, p: Preview): Promise<boolean> {
  return new Promise((resolve) =>
    Dialog.create({
      title: t('start.purgeConfirmTitle', { name }),
      message: purgeMessage(p),
      cancel: true,
      persistent: true,
      style: 'white-space: pre-line',
      ok: { label: t('start.purgeNow'), color: 'negative', unelevated: true },
    })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false)),
  )
}

/** Resolves true when the deadline was put off. */
export async function snoozeCoursePurge(courseId: number, name: string): Promise<boolean> {
  try {
    await invoke('course_snooze_purge', { courseId, days: SNOOZE_DAYS })
    Notify.create({ type: 'info', message: t('start.snoozed', { name }) })
    return true
  } catch (e) {
    Notify.create(failureNotice(e))
    return false
  }
}

/** Resolves true when the names were deleted. */
export async function purgeCourse(courseId: number, name: string): Promise<boolean> {
  try {
    const p = await invoke<Preview>('course_purge_preview', { courseId })
    if (!(await confirmPurge(name, p))) return false
    await invoke('course_purge', { courseId })
    Notify.create({ type: 'positive', message: t('start.purged', { name }) })
    return true
  } catch (e) {
    Notify.create(failureNotice(e))
    return false
  }
}
