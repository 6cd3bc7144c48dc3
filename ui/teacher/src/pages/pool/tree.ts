// The topic tree from the flat list of topics_tree.
export interface Topic {
  id: number
  parent_id?: number | null
  name: string
  sort_order: number
  question_count: number
  archived: boolean
  is_sample: boolean
  i18n_json: string
  note: string
}

export interface TreeNode {
  id: number
  label: string
  name: string
  count: number
  archived: boolean
  note: string
  children: TreeNode[]
}

const bySortOrder = (a: Topic, b: Topic) => a.sort_order - b.sort_order || a.id - b.id

export function childrenOf(list: Topic[], parentId: number | null): Topic[] {
  return list.filter((x) => (x.parent_id ?? null) === parentId).sort(bySortOrder)
}

/** Nests the topics; a topic whose parent is not in the list stands at the top. */
export function buildTree(list: Topic[], label: (t: Topic) => string): TreeNode[] {
  const ids = new Set(list.map((x) => x.id))
  const make = (x: Topic, seen: Set<number>): TreeNode => {
    seen.add(x.id)
    return {
      id: x.id,
      label: label(x),
      name: x.name,
      count: x.question_count,
      archived: x.archived,
      note: x.note ?? '',
      children: childrenOf(list, x.id)
        .filter((c) => !seen.has(c.id))
        .map((c) => make(c, seen)),
    }
  }
  const seen = new Set<number>()
  return list
    .filter((x) => x.parent_id === null || x.parent_id === undefined || !ids.has(x.parent_id))
    .sort(bySortOrder)
    .map((x) => make(x, seen))
}

/** The list without each dropped topic and every topic below it: a hidden topic's sub-topics must not
 *  stand at the top in its place. */
export function withoutBranches(list: Topic[], drop: (t: Topic) => boolean): Topic[] {
  const gone = new Set<number>()
  for (const x of list) if (drop(x)) for (const id of subtreeIds(list, x.id)) gone.add(id)
  return gone.size ? list.filter((x) => !gone.has(x.id)) : list
}

/** The topic and every topic below it. */
export function subtreeIds(list: Topic[], id: number): number[] {
  const out = [id]
  for (let i = 0; i < out.length; i++) for (const c of list) if ((c.parent_id ?? null) === out[i] && !out.includes(c.id)) out.push(c.id)
  return out
}
