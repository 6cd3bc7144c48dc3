// A typed formula term as the teacher's screens show it: typeset, numbers with the decimal mark of
// the display language, as the phones show it. The term grammar is the participant page's own.
import { parseFormula, toTex } from '../../../participant/src/formula'

/** The decimal mark of a locale ("," in German, "." in English). */
export function decimalMark(locale: string): ',' | '.' {
  return new Intl.NumberFormat(locale).format(1.5).includes(',') ? ',' : '.'
}

/** The term as Markdown: typeset math when it parses, else the typed text as code. */
export function formulaMarkdown(term: string, variables: readonly string[], locale: string): string {
  const tree = parseFormula(term, variables)
  if (!tree) return '`' + term.replace(/`/g, '') + '`'
  return `$${toTex(tree, decimalMark(locale))}$`
}
