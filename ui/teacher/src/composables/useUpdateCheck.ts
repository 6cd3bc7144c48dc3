// Looking for a newer version: at start, then on a timer; the offer is shown by the pages.
import { ref } from 'vue'
import { Dialog } from 'quasar'
import { invoke } from '../bridge'
import { pref } from './usePrefs'
import { t, currentLocale } from '../i18n'
import { useLiveRunning } from './useLiveRunning'

export interface UpdateInfo {
  version: string
  notes?: string
  url: string
  news?: Record<string, string> | null
  [key: string]: unknown
}

const available = ref<UpdateInfo | null>(null)
const dismissed = ref(false)
let lastCheck = 0
let lastOffered: string | null = null
let started = false
const TIMER_MS = 10 * 60 * 1000

/** The news address for a language: its own, else English, else German, else the first. */
export function newsUrl(news: Record<string, string> | null | undefined, locale: string): string | null {
  if (!news) return null
  const code = locale.slice(0, 2).toLowerCase()
  return news[code] ?? news.en ?? news.de ?? Object.values(news)[0] ?? null
}

export function useUpdateCheck() {
  const checkOnStart = pref<boolean>('update.checkOnStart')
  const intervalHours = pref<number>('update.intervalHours')
  const { running } = useLiveRunning()

  async function checkNow(): Promise<UpdateInfo | null> {
    const info = (await invoke<UpdateInfo | null>('update_check')) ?? null
    if (info?.version !== available.value?.version) dismissed.value = false
    available.value = info
    lastCheck = Date.now()
    return info
  }

  const download = () => available.value && invoke('update_open', { url: available.value.url })
  const openNews = () => {
    const url = newsUrl(available.value?.news, currentLocale())
    return url ? invoke('update_open', { url }) : Promise.resolve(null)
  }

  async function checkIfDue(): Promise<void> {
    if (!checkOnStart.value || !(intervalHours.value > 0)) return
    if (Date.now() - lastCheck >= intervalHours.value * 3600 * 1000) {
      try {
        await checkNow()
      } catch {
        return
      }
    }
    const info = available.value
    if (info && info.version !== lastOffered && !running.value) {
      lastOffered = info.version
      Dialog.create({
        title: t('start.updateAvailable', { version: info.version }),
        message: [info.notes, t('start.updateNote')].filter(Boolean).join('\n\n'),
        style: 'white-space: pre-line',
        ok: { label: t('start.updateDownload'), color: 'primary', unelevated: true },
        cancel: { label: t('start.updateLater'), flat: true },
      }).onOk(() => void download())
    }
  }

  function checkAtStart(): void {
    if (started) return
    started = true
    setInterval(() => void checkIfDue(), TIMER_MS)
    if (checkOnStart.value) {
      checkNow()
        .then((info) => {
          if (info) lastOffered = info.version
        })
        .catch(() => {
          available.value = null
        })
    }
  }

  return { available, dismissed, checkNow, checkIfDue, checkAtStart, download, openNews }
}
