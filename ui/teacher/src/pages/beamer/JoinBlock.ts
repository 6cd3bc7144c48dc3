// The way in on the wall: the join QR, code and address, in the room and online when both exist.
import { defineComponent, h } from 'vue'

export default defineComponent({
  props: {
    qr: String,
    joinUrl: String,
    saalQr: String,
    saalUrl: String,
    code: String,
    wifi: String,
    hint: String,
    wifiLabel: String,
    inRoom: String,
    codeLabel: String,
  },
  setup(p) {
    return () =>
      p.saalQr
        ? h('div', { class: 'zv-join zv-join--two', 'data-testid': 'join' }, [
            h('div', { class: 'zv-join__way' }, [
              h('h2', p.inRoom),
              p.wifi ? h('div', p.wifi) : null,
              h('div', { class: 'zv-qr zv-qr--lobby', innerHTML: p.saalQr }),
              h('div', { class: 'zv-join__url', 'data-testid': 'join-saal-url' }, p.saalUrl),
            ]),
            h('div', { class: 'zv-join__way' }, [
              h('h2', 'Online'),
              h('div', { class: 'zv-qr zv-qr--lobby', innerHTML: p.qr }),
              h('div', { class: 'zv-join__url', 'data-testid': 'join-url' }, p.joinUrl),
            ]),
            h('div', { class: 'zv-join__code', 'data-testid': 'join-code' }, [`${p.codeLabel} `, h('b', p.code)]),
          ])
        : h('div', { class: 'zv-join', 'data-testid': 'join' }, [
            p.qr ? h('div', { class: 'zv-qr zv-qr--lobby', 'data-testid': 'join-qr', innerHTML: p.qr }) : null,
            h('div', { class: 'zv-join__side' }, [
              p.wifiLabel && p.wifi ? h('div', { class: 'zv-join__wifi' }, p.wifiLabel) : null,
              h('div', { class: 'zv-join__code', 'data-testid': 'join-code' }, [`${p.codeLabel} `, h('b', p.code)]),
              h('div', { class: 'zv-join__url', 'data-testid': 'join-url' }, p.joinUrl),
              p.qr ? h('div', { class: 'zv-join__hint' }, p.hint) : null,
            ]),
          ])
  },
})
