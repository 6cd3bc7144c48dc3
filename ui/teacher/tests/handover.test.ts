import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { effectScope, nextTick } from 'vue'

vi.mock('quasar', async (original) => ({ ...(await original<typeof import('quasar')>()), Notify: { create: vi.fn() } }))

import { Notify } from 'quasar'
import { setBridge, type Bridge } from '../src/bridge'
import { defaultDecisions, entryFor, type StabEintrag, type Vorschau } from '../src/composables/useStaffelstab'
import { withNotes, type MerkZiel } from '../src/components/merk'
import { useOverlayActivation } from '../src/composables/useOverlayActivation'
import { pref } from '../src/composables/usePrefs'

const preview = (over: Partial<Vorschau>): Vorschau => ({
  wurzel_uid: 'a'.repeat(32),
  art: 'topic',
  lokal_id: 1,
  name: 'T',
  von_name: 'Bea',
  gesendet: '2026-01-01T10:00:00Z',
  lauf: 2,
  stab: true,
  veraltet: false,
  neu: 0,
  geaendert: 0,
  gleich: 0,
  entfernt: 0,
  verschoben: 0,
  wertung: [],
  lokal: [],
  vorgabe_behalten: false,
  ...over,
})

describe('take-over decisions a teacher starts from', () => {
  it.each([
    // reference time known (the baton was handed away): a changed object follows the package
    { vorgabe: false, lage: 'geaendert', want: 'eingehend' },
    // no reference time: the local state stays
    { vorgabe: true, lage: 'geaendert', want: 'behalten' },
    // an object created here is kept unless the teacher removes it
    { vorgabe: false, lage: 'neu', want: 'behalten' },
    { vorgabe: true, lage: 'neu', want: 'behalten' },
  ] as const)('$lage with default keep $vorgabe → $want', ({ vorgabe, lage, want }) => {
    const d = defaultDecisions(preview({ vorgabe_behalten: vorgabe, lokal: [{ uid: 'u1', art: 'question', titel: 'Q', lage }] }))
    expect(d.lokal).toEqual({ u1: want })
  })

  it('answers every grading collision with a new version, keeping the old one with its evaluations', () => {
    const d = defaultDecisions(
      preview({
        wertung: [
          { uid: 'g1', titel: 'A', sessions: 2 },
          { uid: 'g2', titel: 'B', sessions: 1 },
        ],
      }),
    )
    expect(d.wertung).toEqual({ g1: 'kopie', g2: 'kopie' })
    expect(d.lokal).toEqual({})
  })
})

describe('the sharing of one root in the list', () => {
  const entry = (art: 'topic' | 'playlist', lokal_id: number | null, name: string): StabEintrag => ({
    wurzel_uid: name.padEnd(32, '0'),
    art,
    lokal_id,
    name,
    inhaber: 'andere',
    partner: 'Bea',
    seit: '2026-01-01 10:00:00',
    lauf: 1,
    sichtbar: true,
    verlauf_kurz: [],
  })
  const list = [entry('topic', 7, 'Thema'), entry('playlist', 7, 'Stunde'), entry('playlist', null, 'Weg')]
  it.each([
    ['playlist', 7, 'Stunde'],
    ['topic', 7, 'Thema'],
    ['playlist', 8, null],
  ] as const)('%s %i → %s', (art, id, name) => {
    expect(entryFor(list, art, id)?.name ?? null).toBe(name)
  })
})

describe('notes around a question', () => {
  it('keeps the targets that carry a note, in order', () => {
    const z = (id: number, note: string): MerkZiel => ({ art: 'topic', id, kind: 'topic', name: `T${id}`, i18n_json: '{}', note, tiefe: 0 })
    expect(withNotes([z(1, 'a'), z(2, ''), z(3, '  \n'), z(4, 'b')]).map((x) => x.id)).toEqual([1, 4])
  })
})

describe('overlay activation of the main cockpit', () => {
  let calls: { name: string; args: any }[]
  let state: ((p: unknown) => void) | null
  let kuerzel: boolean
  beforeEach(() => {
    calls = []
    state = null
    kuerzel = false
    const fake: Bridge = {
      label: 'cockpit',
      native: false,
      invoke: async (name: string, args?: Record<string, unknown>) => {
        calls.push({ name, args })
        if (name === 'overlay_aktivieren') return { kuerzel, modus: 'aus' } as any
        return null as any
      },
      listen: async (event, h) => {
        if (event === 'session://state') state = h
        return () => {}
      },
      emit: async () => {},
      emit_to: async () => {},
      commands: async () => [],
    }
    setBridge(fake)
  })
  afterEach(() => setBridge(null))

  it('activates when a session runs and on every overlay preference change during it, and warns once without a shortcut', async () => {
    const scope = effectScope()
    scope.run(() => useOverlayActivation())
    await vi.waitFor(() => expect(state).not.toBeNull())
    const activations = () => calls.filter((c) => c.name === 'overlay_aktivieren').map((c) => c.args)
    // Not running: a preference change only stores.
    pref<string>('overlay.ecke').value = 'oben-links'
    await nextTick()
    expect(activations()).toEqual([])

    state!({ phase: 'lobby' })
    await vi.waitFor(() => expect(activations()).toHaveLength(1))
    expect(activations()[0]).toEqual({ ecke: 'oben-links', bildschirm: 'beamer', grossAnteil: 60, grossLage: 'unten-mitte' })
    await vi.waitFor(() => expect(Notify.create).toHaveBeenCalledTimes(1))

    pref<number>('overlay.grossAnteil').value = 100
    await vi.waitFor(() => expect(activations()).toHaveLength(2))
    expect(activations()[1].grossAnteil).toBe(100)
    // The warning is not repeated within the same session.
    await nextTick()
    expect(Notify.create).toHaveBeenCalledTimes(1)

    state!({ phase: 'ended' })
    await nextTick()
    pref<string>('overlay.grossLage').value = 'oben-mitte'
    await nextTick()
    expect(activations()).toHaveLength(2)
    scope.stop()
  })
})
