// The phone remote over the relay, loaded only for links with "fb=1".
import { createApp, h } from 'vue'
import RemotePage from './components/RemotePage.vue'
import { RemoteClient } from './remote'
import { safeStorage, readText } from './storage'
import { startLanguage } from './texts'

export function mountRemote(el: string): RemoteClient {
  const remote = new RemoteClient({
    location: window.location,
    session: safeStorage('sessionStorage'),
    WebSocket: window.WebSocket,
    vibrate: (ms) => {
      try {
        navigator.vibrate?.(ms)
      } catch {
        /* not offered */
      }
    },
  })
  const lang = startLanguage(readText(safeStorage('localStorage'), 'zv.lang'), navigator.language)
  document.documentElement.lang = lang
  document.title = `ZentaVio · ${lang === 'de' ? 'Fernbedienung' : 'Remote'}`
  createApp({ render: () => h(RemotePage, { remote, lang }) }).mount(el)
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') remote.wake()
  })
  addEventListener('online', () => remote.wake())
  void remote.start()
  return remote
}
