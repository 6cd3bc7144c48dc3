// Cloze gaps: "{{solution|variant~wrong~wrong}}" in a question body, and the masked form
// "⟦g<n>:<width>[:c:<options>]⟧" that the backend sends to the blank view.

export type ClozeMode = 'solution' | 'blank'

export interface Gap {
  solutions: string[]
  wrong: string[]
}

export interface MaskedGap {
  index: number
  width: number
  options: string[]
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')

/** Splits a gap's inner text at "~" (a "\~" is a literal tilde). */
export function parseGap(inner: string): Gap {
  const parts: string[] = ['']
  for (let i = 0; i < inner.length; i++) {
    if (inner[i] === '\\' && inner[i + 1] === '~') {
      parts[parts.length - 1] += '~'
      i++
    } else if (inner[i] === '~') parts.push('')
    else parts[parts.length - 1] += inner[i]
  }
  const solutions = parts[0]
    .split('|')
    .map((s) => s.trim())
    .filter((s) => s !== '')
  const wrong = parts
    .slice(1)
    .map((s) => s.trim())
    .filter((s) => s !== '')
  return { solutions, wrong }
}

const length = (s: string) => [...s].length

/** Box width in characters: the longest solution clamped to 3..16, plus one. */
export function gapWidth(gap: Gap): number {
  const longest = Math.max(0, ...gap.solutions.map(length))
  return Math.min(16, Math.max(3, longest)) + 1
}

/** All options of a gap, sorted case-insensitively, without repeats. */
export function gapOptions(gap: Gap): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const o of [...gap.solutions, ...gap.wrong]) {
    const k = o.toLocaleLowerCase()
    if (!seen.has(k)) {
      seen.add(k)
      out.push(o)
    }
  }
  return sortOptions(out)
}

const sortOptions = (list: string[]) => [...list].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }) || a.localeCompare(b))

function boxHtml(width: number, options: string[]): string {
  const box = `<span class="zv-luecke" style="min-width:${width}ch"></span>`
  if (options.length === 0) return box
  return `${box} <span class="zv-luecke-optionen">(${options.map(escapeHtml).join(' / ')})</span>`
}

export function clozeHtml(gap: Gap, mode: ClozeMode): string {
  if (mode === 'solution') {
    const wrong = gap.wrong.map((w) => ` <s>${escapeHtml(w)}</s>`).join('')
    return `<span class="zv-luecke zv-luecke--loesung">${escapeHtml(gap.solutions.join('|'))}${wrong}</span>`
  }
  return boxHtml(gapWidth(gap), gap.wrong.length ? gapOptions(gap) : [])
}

const MASKED = /^⟦g(\d+):(\d+)(?::c:([^⟧]*))?⟧$/

export function parseMaskedGap(text: string): MaskedGap | null {
  const m = MASKED.exec(text)
  if (!m) return null
  let options: string[] = []
  if (m[3] !== undefined && m[3] !== '') {
    try {
      options = m[3].split(',').map((o) => decodeURIComponent(o))
    } catch {
      return null
    }
  }
  return { index: Number(m[1]), width: Number(m[2]), options }
}

export function maskedGapHtml(gap: MaskedGap): string {
  return boxHtml(gap.width, sortOptions(gap.options))
}
