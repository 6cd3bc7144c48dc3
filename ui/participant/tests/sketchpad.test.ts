import { describe, expect, it } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import SketchPad from '../src/components/SketchPad.vue'
import type { Drawing } from '../src/sketch'
import { provideClient } from '../src/use'
import { lookup } from '../src/texts'
import type { ParticipantClient } from '../src/client'

function mountPad() {
  const value = ref<Drawing | null>(null)
  const el = document.createElement('div')
  document.body.appendChild(el)
  const app = createApp({ render: () => h(SketchPad, { modelValue: value.value, 'onUpdate:modelValue': (v: Drawing | null) => (value.value = v) }) })
  provideClient(app, { t: (k: string, ...a: unknown[]) => lookup('de', k, ...a) } as unknown as ParticipantClient)
  app.mount(el)
  const svg = el.querySelector('svg')!
  svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 700, right: 1000, bottom: 700, x: 0, y: 0, toJSON: () => ({}) })
  const pointer = (name: string, type: string, id: number, x: number, y: number) =>
    // jsdom has no PointerEvent: a mouse event with the pointer's fields stands in.
    svg.dispatchEvent(Object.assign(new MouseEvent(name, { clientX: x, clientY: y, button: 0, bubbles: true }), { pointerType: type, pointerId: id }))
  const stroke = async (type: string, id: number, points: Array<[number, number]>) => {
    pointer('pointerdown', type, id, ...points[0])
    for (const p of points.slice(1)) pointer('pointermove', type, id, ...p)
    pointer('pointerup', type, id, ...points[points.length - 1])
    await nextTick()
  }
  const button = (text: string) => Array.from(el.querySelectorAll('button')).find((b) => b.textContent!.includes(text))!
  return { value, el, stroke, button, pointer, app }
}

describe('drawing pad', () => {
  it('emits the drawing after a stroke and keeps its undo history', async () => {
    const pad = mountPad()
    await pad.stroke('mouse', 1, [
      [10, 10],
      [50, 40],
      [90, 70],
    ])
    expect(pad.value.value?.s).toHaveLength(1)
    expect(pad.button('Rückgängig').disabled).toBe(false)
    pad.button('Rückgängig').click()
    await nextTick()
    expect(pad.value.value).toBeNull()
    pad.app.unmount()
  })
  it('keeps a tap as one point', async () => {
    const pad = mountPad()
    await pad.stroke('touch', 2, [[100, 100]])
    expect(pad.value.value?.s).toEqual([{ p: [100, 100] }])
    pad.app.unmount()
  })
  it('ignores touch once a pen has drawn, so a resting hand draws nothing', async () => {
    const pad = mountPad()
    await pad.stroke('pen', 3, [
      [10, 10],
      [200, 200],
    ])
    await pad.stroke('touch', 4, [
      [300, 300],
      [400, 400],
    ])
    expect(pad.value.value?.s).toHaveLength(1)
    pad.app.unmount()
  })
  it('a pen cancels a running touch stroke', async () => {
    const pad = mountPad()
    pad.pointer('pointerdown', 'touch', 5, 10, 10)
    pad.pointer('pointermove', 'touch', 5, 20, 20)
    await pad.stroke('pen', 6, [
      [500, 500],
      [600, 600],
    ])
    pad.pointer('pointerup', 'touch', 5, 30, 30)
    await nextTick()
    expect(pad.value.value?.s.map((s) => s.p[0])).toEqual([500])
    pad.app.unmount()
  })
  it('erases strokes near the pointer and clears everything', async () => {
    const pad = mountPad()
    await pad.stroke('mouse', 1, [
      [0, 100],
      [1000, 100],
    ])
    await pad.stroke('mouse', 1, [
      [0, 500],
      [1000, 500],
    ])
    pad.button('Radierer').click()
    await nextTick()
    await pad.stroke('mouse', 1, [[500, 110]])
    expect(pad.value.value?.s).toHaveLength(1)
    pad.button('Leeren').click()
    await nextTick()
    expect(pad.value.value).toBeNull()
    pad.app.unmount()
  })
})
