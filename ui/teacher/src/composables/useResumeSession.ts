// Resuming a suspended session, from the start page and from the playlists page alike: refused while
// another session runs, through the access path the teacher chose, then on to the live page.
import { useI18n } from 'vue-i18n'
import { Notify } from 'quasar'
import { useRouter } from 'vue-router'
import { failureNotice, invoke } from '../bridge'
import { useLiveRunning } from './useLiveRunning'
import { useConnectionMode } from './useConnectionMode'

export function useResumeSession() {
  const { t } = useI18n()
  const router = useRouter()
  const { running } = useLiveRunning()
  const conn = useConnectionMode()

  /** Resumes the session; on failure tells why and calls `reload`, so the page shows what is left. */
  return async function resume(sessionId: number, reload: () => Promise<unknown>): Promise<boolean> {
    if (running.value) {
      Notify.create({ type: 'negative', message: t('pl.sessionRunning') })
      return false
    }
    const access = conn.sessionAccess()
    try {
      await invoke('session_resume', { sessionId, relayUrl: access.relayUrl, saal: access.saal })
    } catch (e) {
      Notify.create(failureNotice(e))
      await reload()
      return false
    }
    running.value = true
    await router.push('/cockpit/live')
    return true
  }
}
