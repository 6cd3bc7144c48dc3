// A session without preparation: a dated playlist of its own, started at once with no questions,
// and "ask now" for a single question, which collects such questions in today's playlist.
import { useI18n } from 'vue-i18n'
import { Notify } from 'quasar'
import { useRouter } from 'vue-router'
import { errorText, failureNotice, invoke } from '../bridge'
import { formatDate } from '../render/dates'
import { pref } from './usePrefs'
import { useLiveRunning } from './useLiveRunning'
import { useSessionPrefs } from './useSessionPrefs'
import { askLocalStart, relayAnswers, useConnectionMode } from './useConnectionMode'
import type { Tree } from '../pages/playlists/run'

/** The participation the start dialog last used; "verified" needs a course, so it counts as "named". */
export function spontaneousJoinMode(stored: unknown): 'anonymous' | 'named' {
  return stored === 'named' || stored === 'verified' ? 'named' : 'anonymous'
}

export function useSpontan() {
  const { t, locale } = useI18n()
  const router = useRouter()
  const { running } = useLiveRunning()
  const session = useSessionPrefs()
  const conn = useConnectionMode()
  const selectedRoot = pref<number | null>('playlists.selectedRoot')
  const joinMode = pref<string>('playlists.joinMode')
  const questionLang = pref<string>('playlists.questionLang')

  // Today's date as the interface writes dates, as beside it in the playlist table.
  const todaysName = () => t('pl.spontaneousName', { date: formatDate(new Date(), locale.value) })
  const fail = (e: unknown) => Notify.create(failureNotice(e))

  /**
   * Starts a session with nothing prepared, on the local network when `local`; false when it did not
   * start. A relay that does not answer is offered to be passed by, as the playlist's start dialog does.
   */
  async function start(local = false): Promise<boolean> {
    if (running.value) {
      Notify.create({ type: 'negative', message: t('pl.sessionRunning') })
      return false
    }
    const mode = spontaneousJoinMode(joinMode.value)
    const access = local ? { relayUrl: null, saal: false } : conn.sessionAccess()
    // The playlist is made with the session: a start that fails leaves none behind.
    let join: { playlist_id?: number } | null
    try {
      join = await invoke<{ playlist_id?: number } | null>('session_prepare', {
        courseId: null,
        joinMode: mode,
        questionIds: [],
        playlistItemIds: [],
        allowEmpty: true,
        allowReview: !!session.reviewDefault.value,
        followupDays: session.followupDefault.value ?? 0,
        questionLang: questionLang.value,
        relayUrl: access.relayUrl,
        saal: access.saal,
        newPlaylistName: todaysName(),
      })
    } catch (e) {
      if (access.relayUrl && !(await relayAnswers(access.relayUrl))) return (await askLocalStart(t, errorText(e))) && start(true)
      fail(e)
      return false
    }
    if (typeof join?.playlist_id === 'number') selectedRoot.value = join.playlist_id
    running.value = true
    Notify.create({ type: 'positive', message: t('start.spontanStarted', { mode: t(`start.joinMode.${mode}`) }) })
    await router.push('/cockpit/live')
    return true
  }

  /** Puts one question into today's spontaneous playlist and opens it to be started. */
  async function askNow(questionId: number): Promise<void> {
    try {
      const name = todaysName()
      const roots = (await invoke<{ id: number; name: string; archived?: boolean }[]>('playlist_roots')) ?? []
      let id = roots.find((r) => r.name === name && !r.archived)?.id
      if (id === undefined) id = await invoke<number>('playlist_create', { parentId: null, name })
      const [tree, used] = await Promise.all([
        invoke<Tree>('playlist_tree', { rootId: id }),
        invoke<number[]>('playlist_used_items', { rootId: id }).catch(() => [] as number[]),
      ])
      const done = new Set(used ?? [])
      const waiting = (tree?.items ?? []).some((i) => i.question_id === questionId && !done.has(i.id))
      if (!waiting) await invoke('playlist_add_questions', { playlistId: id, questionIds: [questionId], erneut: true })
      selectedRoot.value = id
      await router.push({ path: '/cockpit/playlists', query: { start: String(id) } })
    } catch (e) {
      fail(e)
    }
  }

  return { start, askNow }
}
