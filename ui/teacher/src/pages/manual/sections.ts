// The manual's headings: its table of contents, the chapter a link asks for, and the titles other
// pages cite by section number.
import { uniqueAnchors } from './anchors'

export interface Heading {
  level: 2 | 3
  text: string
  anchor: string
}

const HEADING = /^(#{2,3}) +(.+?)\s*#*\s*$/
const FENCE = /^\s*(```|~~~)/
const COMMENT = /<!--[\s\S]*?-->/g
const NUMBERED = /^(\d+(?:\.\d+)*)([a-z])?\.?\s+(.+)$/i

/** The level-2 and level-3 headings outside code blocks, with their anchors. */
export function headingsOf(markdown: string): Heading[] {
  const found: { level: 2 | 3; text: string }[] = []
  let fenced = false
  for (const line of markdown.replace(COMMENT, '').split(/\r?\n/)) {
    if (FENCE.test(line)) fenced = !fenced
    if (fenced) continue
    const m = HEADING.exec(line)
    if (m) found.push({ level: m[1].length as 2 | 3, text: m[2].trim() })
  }
  const anchors = uniqueAnchors(found.map((h) => h.text))
  return found.map((h, i) => ({ ...h, anchor: anchors[i] }))
}

/** The first heading that starts with the number followed by a space or a point ("6.1" never finds "6.10"). */
export function headingOfChapter(headings: Heading[], kapitel: string): Heading | null {
  const k = kapitel.trim()
  if (!k) return null
  return headings.find((h) => h.text.startsWith(k) && /^[ .]/.test(h.text.slice(k.length))) ?? null
}

/** "6.10 – Title" for a cited section number (an optional letter included), or null when the manual has none. */
export function sectionTitle(markdown: string, number: string): string | null {
  const wanted = number.trim().toLowerCase()
  for (const h of headingsOf(markdown)) {
    const m = NUMBERED.exec(h.text)
    if (m && (m[1] + (m[2] ?? '')).toLowerCase() === wanted) return `${m[1]}${m[2] ?? ''} – ${m[3].trim()}`
  }
  return null
}
