// Title, body, options and the prompt of a question as the room sees it.
import { defineComponent, h, type PropType } from 'vue'
import { keepRatio, letterOf } from '../../charts/model'
import { scaleRange } from '../../beamer/screen'
import { arr, str } from '../../beamer/values'
import { mediaSource, renderInline, renderMarkdown } from '../../render/markdown'
import { useWallText } from './wallText'

const inline = (s: unknown) => renderInline(str(s))

export default defineComponent({
  props: {
    q: { type: Object as PropType<Record<string, any>>, required: true },
    lang: String,
    plenum: { type: Array as PropType<string[]>, default: () => [] },
    infoQr: { type: String, default: '' },
  },
  emits: ['measure'],
  setup(p, { emit }) {
    const { tr } = useWallText(() => p.lang)
    return () => {
      const q = p.q
      const o = q.options && typeof q.options === 'object' ? q.options : {}
      const kids = [
        h('h1', { class: 'zv-beamer__title zv-md', innerHTML: inline(q.title) }),
        h('div', {
          class: 'zv-md zv-beamer__text',
          'data-testid': 'question-body',
          innerHTML: renderMarkdown(str(q.body_md), q.qtype === 'cloze' ? { cloze: 'blank' } : {}),
        }),
      ]
      if (Array.isArray(o.choices)) {
        kids.push(
          h(
            'ol',
            { class: 'zv-options', 'data-testid': 'options' },
            o.choices.map((c: any, i: number) =>
              h('li', { class: 'zv-options__item', 'data-testid': 'option' }, [
                h('b', { class: 'zv-options__letter' }, letterOf(i)),
                h('span', { class: 'zv-md', innerHTML: inline(c?.text_md) }),
                p.plenum.includes(c?.id)
                  ? h('span', { class: 'zv-bars__tag zv-bars__tag--plenum', 'data-testid': 'option-plenum' }, tr('beamer.plenum'))
                  : null,
              ]),
            ),
          ),
        )
      }
      if (q.qtype === 'scale') {
        const [min, max] = scaleRange(o)
        const steps = []
        for (let s = min; s <= max; s++) steps.push(h('span', { class: 'zv-scale__step', 'data-testid': 'scale-step' }, String(s)))
        const rows = arr(o.statements).length ? arr(o.statements) : [null]
        for (const st of rows) {
          kids.push(
            h('div', { class: 'zv-scale' }, [
              st ? h('div', { class: 'zv-md', innerHTML: inline(st.text_md) }) : null,
              h('div', { class: 'zv-scale__row' }, [h('span', str(o.label_min)), ...steps, h('span', str(o.label_max))]),
            ]),
          )
        }
      }
      if ((q.qtype === 'hotspot' || q.qtype === 'matching') && o.image)
        kids.push(h('img', { class: 'zv-beamer__img', src: mediaSource(str(o.image)), alt: str(o.alt), onLoad: (e: Event) => (keepRatio(e), emit('measure')) }))
      const prompt = promptOf(q.qtype, o, tr)
      if (prompt) kids.push(h('p', { class: 'zv-beamer__lead', 'data-testid': 'prompt' }, prompt))
      if (q.qtype === 'info' && str(o.url).trim()) {
        const shown = str(o.url)
          .trim()
          .replace(/^mailto:/i, '')
        const label = str(o.url_label).trim()
        kids.push(
          h('div', { class: 'zv-info-link', 'data-testid': 'info-link' }, [
            p.infoQr ? h('div', { class: 'zv-qr zv-qr--lobby', 'data-testid': 'info-qr', innerHTML: p.infoQr }) : null,
            h('div', { class: 'zv-info-link__text' }, [
              label ? h('div', { class: 'zv-beamer__lead', 'data-testid': 'info-label' }, label) : null,
              h('div', { class: 'zv-join__url', 'data-testid': 'info-url' }, shown),
            ]),
          ]),
        )
      }
      return h('div', { class: 'zv-question' }, kids)
    }
  },
})

function promptOf(qtype: string, o: Record<string, any>, tr: (key: string, named?: Record<string, unknown>) => string): string {
  switch (qtype) {
    case 'wordcloud':
      return tr('beamer.promptWordcloud', { n: Number.isInteger(o.max_words) && o.max_words > 0 ? o.max_words : 3 })
    case 'ranking':
      return tr('beamer.promptRanking')
    case 'grid':
      return tr('beamer.promptGrid', { x: `${str(o.x_min)} – ${str(o.x_max)}`, y: `${str(o.y_min)} – ${str(o.y_max)}` })
    case 'formula':
      return tr('beamer.promptFormula')
    case 'budget':
      return tr('beamer.promptBudget', { total: Number.isInteger(o.total) && o.total > 0 ? o.total : 100 })
    default:
      return ''
  }
}
