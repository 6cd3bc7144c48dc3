// Answer groups as they are stored: one name for an answer, or for an idea answer a JSON list with
// one name per idea ("" for an idea in no group). People see names, never the list's JSON.

function ideaList(stored: string): string[] | null {
  if (!stored.startsWith('[')) return null
  try {
    const list = JSON.parse(stored)
    return Array.isArray(list) && list.every((n) => typeof n === 'string') ? list : null
  } catch {
    return null // a name that merely starts with a bracket
  }
}

/** Whether the stored group is an idea answer's list. */
export function isIdeaList(stored: unknown): boolean {
  return typeof stored === 'string' && ideaList(stored) !== null
}

/** The stored group as the list of its places: one entry per idea, or the one name. */
export function clusterPlaces(stored: unknown): string[] {
  if (typeof stored !== 'string' || stored === '') return []
  return ideaList(stored) ?? [stored]
}

/** The distinct non-empty group names, in order of first appearance. */
export function clusterNames(stored: unknown): string[] {
  return [...new Set(clusterPlaces(stored).filter((n) => n.trim() !== ''))]
}

/** The names for reading: "Schmieren, Unterlage". */
export function clusterLabel(stored: unknown): string {
  return clusterNames(stored).join(', ')
}

/** The text of the editable field: the places in idea order, separated by commas (trailing empty ones left out). */
export function clusterFieldText(stored: unknown): string {
  const places = clusterPlaces(stored)
  while (places.length && places[places.length - 1].trim() === '') places.pop()
  return places.join(', ')
}

/** What the field's text stores: for an idea answer the list again (one name per idea, in order), else the name. */
export function clusterFromField(text: string, ideaList: boolean): string {
  const trimmed = text.trim()
  if (!ideaList) return trimmed
  const places = trimmed === '' ? [] : trimmed.split(',').map((n) => n.trim())
  return places.some((n) => n !== '') ? JSON.stringify(places) : ''
}
