// The main cockpit activates the overlay when a session starts running and again whenever one of the
// four overlay preferences changes during the session (also from another window), and warns once
// per session when its keyboard shortcut could not be registered.
import { getCurrentScope, onScopeDispose, watch } from 'vue'
import { Notify } from 'quasar'
import { errorText } from '../bridge'
import { t } from '../i18n'
import { commandBound } from './useCommands'
import { useLiveRunning } from './useLiveRunning'
import { useOverlay } from './useOverlay'
import { followPrefs } from './usePrefs'

const OVERLAY_PREFS = ['overlay.ecke', 'overlay.bildschirm', 'overlay.grossAnteil', 'overlay.grossLage']

export function useOverlayActivation(): void {
  const { running } = useLiveRunning()
  const ov = useOverlay()
  let warned = false

  async function activate(): Promise<void> {
    if (!commandBound('overlay_aktivieren')) return
    try {
      const r = await ov.activate()
      if (r && r.kuerzel === false && !warned) {
        warned = true
        Notify.create({ type: 'warning', message: t('overlayCtl.noShortcut', { keys: ov.shortcutText() }), timeout: 8000 })
      }
    } catch (e) {
      // The session may have ended between the change and the call.
      if (running.value) console.error('overlay_aktivieren:', errorText(e))
    }
  }

  watch(
    running,
    (now) => {
      if (now) void activate()
      else warned = false
    },
    { immediate: true },
  )
  watch([ov.ecke, ov.bildschirm, ov.grossAnteil, ov.grossLage], () => {
    if (running.value) void activate()
  })
  const unfollow = followPrefs(OVERLAY_PREFS)
  if (getCurrentScope()) onScopeDispose(unfollow)
}
