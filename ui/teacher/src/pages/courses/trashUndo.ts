// Undo of a deletion: the trash entry that the deletion added is the one missing from the list read before.

export interface TrashEntry {
  id: number
  art: string
  titel: string
}

export function addedEntry<T extends TrashEntry>(before: readonly T[], after: readonly T[], art: string): T | null {
  const known = new Set(before.map((e) => e.id))
  return after.find((e) => e.art === art && !known.has(e.id)) ?? null
}
