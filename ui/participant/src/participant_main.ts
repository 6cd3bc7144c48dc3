import { createApp } from 'vue'
import App from './App.vue'
import { ParticipantClient } from './client'
import { browserEnv } from './client_state'
import { setMediaResolver } from './markdown'
import { provideClient } from './use'

export function mountParticipant(el: string): ParticipantClient {
  const client = new ParticipantClient(browserEnv())
  setMediaResolver((ref) => client.mediaUrl(ref))
  const app = createApp(App)
  provideClient(app, client)
  app.mount(el)

  const persist = () => client.book.stores.savePending(client.book.pending)
  addEventListener('pagehide', persist)
  document.addEventListener('visibilitychange', () => {
    persist()
    if (document.visibilityState === 'visible') client.wake()
  })
  addEventListener('online', () => client.wake())
  void client.start()
  return client
}
