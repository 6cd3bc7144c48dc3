// Undoing a session's deletion: the trash entry it made is the one missing from the list read before.
export interface TrashEntry {
  id: number
  art?: string
  titel?: string
}

/** The entry that the deletion added, or null when the trash shows no new one. */
export function addedEntry(before: TrashEntry[], after: TrashEntry[]): TrashEntry | null {
  const known = new Set(before.map((e) => e.id))
  const added = after.filter((e) => !known.has(e.id))
  // Of several new entries (another window deleted meanwhile) the newest is this one.
  return added.reduce<TrashEntry | null>((best, e) => (best === null || e.id > best.id ? e : best), null)
}
