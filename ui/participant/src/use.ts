import { inject, type App } from 'vue'
import type { ParticipantClient } from './client'

const KEY = Symbol('client')
export function provideClient(app: App, client: ParticipantClient) {
  app.provide(KEY, client)
}
export function useClient(): ParticipantClient {
  const c = inject<ParticipantClient>(KEY)
  if (!c) throw new Error('no client')
  return c
}
