// Anchors of the manual's headings, made from their text.
const FOLD: Record<string, string> = { ä: 'ae', ö: 'oe', ü: 'ue', ß: 'ss' }

export function anchorOf(text: string): string {
  return text
    .toLowerCase()
    .replace(/[äöüß]/g, (c) => FOLD[c])
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
}

/**
 * One anchor per heading, in order. A repeated text gets "-2", "-3" …; a number that another
 * heading's own anchor already is ("Teil 2" beside a second "Teil") is skipped for the next free one.
 */
export function uniqueAnchors(texts: string[]): string[] {
  const own = texts.map(anchorOf)
  const reserved = new Set(own)
  const taken = new Set<string>()
  return own.map((base) => {
    if (!taken.has(base)) {
      taken.add(base)
      return base
    }
    let n = 2
    while (taken.has(`${base}-${n}`) || reserved.has(`${base}-${n}`)) n++
    const anchor = `${base}-${n}`
    taken.add(anchor)
    return anchor
  })
}
