// Printing a section of a playlist with its questions in their order, and one question as a sheet.
import { invoke } from '../../bridge'
import { printDocument } from '../../composables/usePrint'
import { questionBlock } from '../../composables/useQuestionPrint'
import { renderMarkdown } from '../../render/markdown'
import { t } from '../../i18n'
import { formatDate } from '../../render/dates'
import type { TreeItem } from './run'

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/** Prints a node and what lies below it; `fallbackTitle` names a print whose node came without a name. */
export async function printNode(nodeId: number, withSolution: boolean, lang: string, locale: string, fallbackTitle: () => string | undefined): Promise<void> {
  const data = await invoke<any>('playlist_print_data', { id: nodeId, lang })
  const nodes: any[] = data?.nodes ?? []
  const questions: any[] = data?.questions ?? []
  const top = nodes.find((n) => n.id === nodeId) ?? nodes[0]
  const depth = new Map<number, number>([[top?.id, 0]])
  const blocks: string[] = []
  let number = 0
  const walk = (id: number) => {
    const node = nodes.find((n) => n.id === id)
    const d = depth.get(id) ?? 0
    const h = Math.min(3, d + 1)
    if (node && id !== top?.id) blocks.push(`<h${h} class="zv-druck-abschnitt">${escapeHtml(node.name)}</h${h}>`)
    if (node?.scenario_md || node?.scenario_title)
      blocks.push(
        `<div class="zv-druck-szenario">${node.scenario_title ? `<h3>${escapeHtml(node.scenario_title)}</h3>` : ''}${renderMarkdown(node.scenario_md ?? '')}</div>`,
      )
    if (node?.preamble_md) blocks.push(`<div class="zv-druck-auftrag">${renderMarkdown(node.preamble_md)}</div>`)
    const own = questions.filter((q) => q.node_id === id)
    const kids = nodes.filter((n) => n.parent_id === id)
    // Items and child nodes in their common order.
    const slots = [...own.map((q) => ({ s: q.sort_order, k: 0, q })), ...kids.map((n) => ({ s: n.sort_order, k: 1, n }))].sort((a, b) => a.s - b.s || a.k - b.k)
    for (const x of slots) {
      if ('q' in x) blocks.push(questionBlock({ ...x.q, id: x.q.question_id, scenario_title: null, scenario_body_md: null }, ++number, withSolution))
      else {
        depth.set(x.n.id, d + 1)
        walk(x.n.id)
      }
    }
  }
  if (top) walk(top.id)
  const title = top?.name ?? fallbackTitle() ?? t('pl.title')
  await printDocument({ title, subtitle: `${data?.path ?? ''} · ${formatDate(new Date(), locale)}`, html: blocks.join('') })
}

export async function printItem(item: TreeItem, locale: string): Promise<void> {
  const q = await invoke<any>('question_get', { id: item.question_id })
  await printDocument({
    title: t('pl.printSheetTitle'),
    subtitle: formatDate(new Date(), locale),
    html: questionBlock({ ...q, scenario_title: null, scenario_body_md: null }, 1, false),
  })
}
