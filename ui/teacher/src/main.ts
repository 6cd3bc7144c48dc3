// Start-up of every window: the services run in order before the first page is shown; a failing
// step is logged and skipped.
import { createApp } from 'vue'
import { Quasar, Notify, Dialog, Dark } from 'quasar'
import '@quasar/extras/material-icons/material-icons.css'
import 'quasar/dist/quasar.css'
import 'katex/dist/katex.min.css'
import './styles.css'
import App from './App.vue'
import { createAppRouter } from './router'
import { bridge, isFrame } from './bridge'
import { i18n, startLocale, t } from './i18n'
import { startTheme } from './startup/theme'
import { startExpertMode } from './startup/expert'
import { startDialogFocus, startDraggableDialogs } from './startup/dialogs'
import { installNotifyLog } from './composables/useNotifyLog'
import { installPrintHook } from './composables/usePrint'
import { startDropGuard } from './startup/dropGuard'
import { startExternalLinks } from './startup/links'
import { startTruncationTip } from './startup/truncationTip'
import { loadCommands } from './composables/useCommands'
import { setMediaPrefix } from './render/markdown'

const router = createAppRouter()

function routeOfAddress(): string {
  return window.location.hash.replace(/^#/, '') || '/'
}
const bare = () => /^\/(beamer|overlay)(\/|\?|$)/.test(routeOfAddress())
const cockpitWindow = () => !isFrame() && !bare() && bridge().label.startsWith('cockpit')

function step(name: string, run: () => unknown): Promise<void> {
  return Promise.resolve()
    .then(run)
    .then(
      () => undefined,
      (e) => console.error(`Start-Schritt ${name} fehlgeschlagen:`, e),
    )
}

async function start() {
  const app = createApp(App)
  app.use(Quasar, { plugins: { Notify, Dialog, Dark } })
  app.use(i18n)
  app.use(router)

  await step('bridge', () => {
    if (!bridge().native) setMediaPrefix('./media/')
  })
  if (!bare()) await step('commands', () => loadCommands())
  if (cockpitWindow()) {
    await step('theme', startTheme)
    await step('expert', startExpertMode)
  }
  await step('locale', startLocale)
  await step('dialogs', startDraggableDialogs)
  await step('notify', () =>
    installNotifyLog(() => {
      const area = router.currentRoute.value.meta.area as string | undefined
      return area ? t(`area.${area}`) : null
    }, app.config.globalProperties.$q),
  )
  await step('print', installPrintHook)
  await step('drop', () => startDropGuard())
  await step('links', startExternalLinks)
  if (!bare()) await step('tooltip', startTruncationTip)
  await step('focus', startDialogFocus)

  await router.isReady().catch(() => {})
  app.mount('#app')
}

void start()
