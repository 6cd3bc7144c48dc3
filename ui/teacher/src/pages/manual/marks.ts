// Marks the search hits inside rendered manual content, in text nodes only.
import { matchRanges } from './search'

export const MARK_CLASS = 'zv-hit'

export function clearMarks(root: HTMLElement): void {
  for (const m of [...root.querySelectorAll(`mark.${MARK_CLASS}`)]) m.replaceWith(document.createTextNode(m.textContent ?? ''))
  root.normalize()
}

/** Wraps every hit in a <mark>; returns them in document order. */
export function markHits(root: HTMLElement, pattern: RegExp | null): HTMLElement[] {
  clearMarks(root)
  if (!pattern) return []
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
  const nodes: Text[] = []
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    // Formulas are typeset twice (visible and for screen readers); their text is not searched.
    if (!n.parentElement?.closest('.katex')) nodes.push(n as Text)
  }
  const out: HTMLElement[] = []
  for (const node of nodes) {
    const text = node.data
    const ranges = matchRanges(text, pattern)
    if (!ranges.length) continue
    const frag = document.createDocumentFragment()
    let at = 0
    for (const [a, b] of ranges) {
      if (a > at) frag.append(text.slice(at, a))
      const mark = document.createElement('mark')
      mark.className = MARK_CLASS
      mark.textContent = text.slice(a, b)
      frag.append(mark)
      out.push(mark)
      at = b
    }
    if (at < text.length) frag.append(text.slice(at))
    node.replaceWith(frag)
  }
  return out
}
