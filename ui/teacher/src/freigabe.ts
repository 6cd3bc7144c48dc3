// Release switch for the newer features. The document is the very file the backend embeds.
import dokument from '../../../resources/freigabe/freigabe.json?raw'

export const BLOCKED_TYPES = ['scale', 'wordcloud', 'hotspot'] as const

/** The switch is on only when `neueFunktionen` is exactly the boolean true. */
export function switchFrom(text: string): boolean {
  try {
    const doc = JSON.parse(text)
    return doc !== null && typeof doc === 'object' && doc.neueFunktionen === true
  } catch {
    return false
  }
}

export const neueFunktionen: boolean = switchFrom(dokument)

export function typeOffered(qtype: string, on: boolean = neueFunktionen): boolean {
  return on || !(BLOCKED_TYPES as readonly string[]).includes(qtype)
}

const BLOCK = /^[ \t]*<!-- neu -->[ \t]*\r?\n([\s\S]*?)^[ \t]*<!-- \/neu -->[ \t]*(?:\r?\n|$)/gm
const INLINE = /<!-- neu -->([\s\S]*?)(?:<!-- sonst -->([\s\S]*?))?<!-- \/neu -->/g

/** Keeps or drops the marked passages of manual and help texts; blocks first, then inline passages. */
export function filterReleased(text: string, on: boolean = neueFunktionen): string {
  const blocks = text.replace(BLOCK, (_m, inner: string) => (on ? inner : ''))
  return blocks.replace(INLINE, (_m, a: string, b: string | undefined) => (on ? a : (b ?? '')))
}

/** Images on answer options (paste, drop, "add image") are offered only with the switch on. */
export const imageOptionsOffered = (on: boolean = neueFunktionen): boolean => on

/** The question-wall panel of the live cockpit: with the switch on, or when the running session already uses the wall. */
export function qaPanelShown(qa: { enabled?: boolean; items?: unknown[] } | null | undefined, on: boolean = neueFunktionen): boolean {
  return on || !!qa?.enabled || (Array.isArray(qa?.items) && qa!.items!.length > 0)
}
