// Printing questions of the bank in the content language.
import { invoke } from '../bridge'
import { renderMarkdown, renderInline } from '../render/markdown'
import { pref } from './usePrefs'
import { printDocument } from './usePrint'

export interface QuestionPrint {
  id: number
  qtype: string
  title: string
  body_md: string
  options_json: string | Record<string, unknown> | null
  solution_md: string | null
  scenario_title: string | null
  scenario_body_md: string | null
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

function options(q: QuestionPrint): Record<string, any> {
  if (!q.options_json) return {}
  if (typeof q.options_json === 'object') return q.options_json as Record<string, any>
  try {
    return JSON.parse(q.options_json) ?? {}
  } catch {
    return {}
  }
}

/** One question as a print block; with solutions the correct options and the model answer are shown. */
export function questionBlock(q: QuestionPrint, n: number, withSolution: boolean): string {
  const o = options(q)
  const parts = [`<h3>${n}. ${renderInline(q.title ?? '')}</h3>`]
  parts.push(renderMarkdown(q.body_md ?? '', q.qtype === 'cloze' ? { cloze: withSolution ? 'solution' : 'blank' } : {}))
  const list = (Array.isArray(o.choices) ? o.choices : Array.isArray(o.items) ? o.items : []) as any[]
  if (list.length) {
    const correct = new Set<string>(Array.isArray(o.correct) ? o.correct : [])
    const items = list.map((c, i) => {
      const mark = withSolution && correct.has(c.id) ? ' class="zv-druck-richtig"' : ''
      return `<li${mark}><strong>${String.fromCharCode(65 + i)}</strong> ${renderInline(c.text_md ?? '')}</li>`
    })
    parts.push(`<ul class="zv-druck-optionen">${items.join('')}</ul>`)
  }
  if (withSolution && q.solution_md) parts.push(`<div class="zv-druck-loesung">${renderMarkdown(q.solution_md)}</div>`)
  return `<div class="zv-druck-frage">${parts.join('')}</div>`
}

export function questionsDocumentHtml(list: QuestionPrint[], withSolution: boolean): string {
  let lastScenario: string | null = null
  const blocks: string[] = []
  list.forEach((q, i) => {
    if (q.scenario_title && q.scenario_title !== lastScenario) {
      blocks.push(`<div class="zv-druck-szenario"><h2>${escapeHtml(q.scenario_title)}</h2>${renderMarkdown(q.scenario_body_md ?? '')}</div>`)
    }
    lastScenario = q.scenario_title
    blocks.push(questionBlock(q, i + 1, withSolution))
  })
  return blocks.join('')
}

export function useQuestionPrint() {
  const lang = pref<string>('content.lang')
  async function printQuestions(questionIds: number[], title: string, opts: { withSolution?: boolean; subtitle?: string; pdfPath?: string } = {}) {
    const list = await invoke<QuestionPrint[]>('questions_print_data', { questionIds, lang: lang.value })
    await printDocument({ title, subtitle: opts.subtitle, html: questionsDocumentHtml(list ?? [], !!opts.withSolution) }, opts.pdfPath)
  }
  return { printQuestions }
}
