// The room's joint answer under the question or its result.
import { defineComponent, h } from 'vue'

export default defineComponent({
  props: { html: { type: String, default: '' }, label: { type: String, default: '' } },
  setup(p) {
    return () =>
      p.html
        ? h('div', { class: 'zv-plenum', 'data-testid': 'plenum-answer' }, [
            h('div', { class: 'zv-plenum__label' }, p.label),
            h('div', { class: 'zv-md zv-plenum__text', innerHTML: p.html }),
          ])
        : null
  },
})
