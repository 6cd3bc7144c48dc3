import { describe, expect, it } from 'vitest'
import { createApp, h, nextTick, reactive } from 'vue'
import RemotePage from '../src/components/RemotePage.vue'
import type { RemoteClient } from '../src/remote'

// The remote page while the host is away: one instruction, never "it reconnects by itself" beside
// "enter the new code"; without a reason the reconnecting line stays.
describe('remote page while the lesson is away', () => {
  const shown = async (state: Record<string, unknown>) => {
    const el = document.createElement('div')
    const remote = {
      state: reactive({ linkBroken: false, connected: false, hostAway: true, refused: '', token: '', stand: null, error: '', waiting: false, ...state }),
    }
    const app = createApp({ render: () => h(RemotePage, { remote: remote as unknown as RemoteClient, lang: 'de' }) })
    app.mount(el)
    await nextTick()
    const text = el.textContent ?? ''
    app.unmount()
    return text
  }
  it.each([
    [{ error: 'fernUnterbrochen' }, /Nach dem Fortsetzen den neuen Code/, /verbindet sich von selbst/],
    [{ error: 'fernSessionEnde' }, /neuen Code aus dem Cockpit/, /verbindet sich von selbst/],
    [{ error: '' }, /verbindet sich von selbst/, /neuen Code aus dem Cockpit/],
  ])('%o says %s and not %s', async (state, wanted, unwanted) => {
    const text = await shown(state)
    expect(text).toMatch(wanted)
    expect(text).not.toMatch(unwanted)
  })
})
