// Adding questions while the session runs: they go into the section "Added later" under the
// playlist root (reused in either language, made when missing) and the new ones join the session.
import { planRows } from '../playlists/plan'
import { PI_TYPES, type Tree, type TreeItem } from '../playlists/run'

type Invoke = <T = any>(name: string, args?: Record<string, unknown>) => Promise<T>

/** The root's direct section named with one of the names (lowest id first). */
export function findSection(tree: Tree, rootId: number, names: string[]): number | null {
  const wanted = new Set(names.map((n) => n.trim().toLowerCase()))
  const hit = tree.nodes.filter((n) => n.parent_id === rootId && n.kind === 'section' && wanted.has(n.name.trim().toLowerCase())).sort((a, b) => a.id - b.id)[0]
  return hit ? hit.id : null
}

/** Items under the node (in plan order) that the session does not hold yet; archived ones left out. */
export function itemsToAppend(tree: Tree, nodeId: number, inSession: Set<number>): TreeItem[] {
  return planRows(tree, nodeId, new Set())
    .filter((r) => r.kind === 'item')
    .map((r) => (r as { item: TreeItem }).item)
    .filter((i) => !i.archived && !inSession.has(i.id))
}

export interface AddLaterResult {
  /** Session questions added, as the backend reports them. */
  added: { sq_id: number; complex_id: number | null }[]
  /** The section was made by this action. */
  created: boolean
}

/**
 * Puts content into the section and appends what is new to the session. A section this action made
 * is deleted again when nothing was appended; a section that existed before is never deleted.
 */
export async function addLater(
  invoke: Invoke,
  opts: { rootId: number; names: string[]; inSession: Set<number>; fill: (sectionId: number) => Promise<void> },
): Promise<AddLaterResult> {
  const before = await invoke<Tree>('playlist_tree', { rootId: opts.rootId })
  let section = findSection(before, opts.rootId, opts.names)
  const created = section === null
  if (section === null) section = await invoke<number>('playlist_create', { parentId: opts.rootId, name: opts.names[0] })
  let added: AddLaterResult['added'] = []
  try {
    await opts.fill(section)
    const after = await invoke<Tree>('playlist_tree', { rootId: opts.rootId })
    const fresh = itemsToAppend(after, section, opts.inSession)
    if (fresh.length) {
      added =
        (await invoke<AddLaterResult['added']>('session_append_playlist_items', {
          questionIds: fresh.map((i) => i.question_id),
          playlistItemIds: fresh.map((i) => i.id),
          peerInstructionIds: fresh.filter((i) => i.peer_instruction && PI_TYPES.has(i.qtype)).map((i) => i.question_id),
        })) ?? []
    }
  } finally {
    if (created && !added.length) await invoke('playlist_delete', { id: section }).catch(() => {})
  }
  return { added, created }
}

/** Copies another playlist's content into the section: blocks as copies, questions added; skipped nodes and archived items left out. */
export async function copyPlaylistInto(invoke: Invoke, sourceRootId: number, sectionId: number): Promise<void> {
  const src = await invoke<Tree>('playlist_tree', { rootId: sourceRootId })
  const rows = planRows(src, sourceRootId, new Set())
  const skipped = new Set<number>()
  const inBlock = new Set<number>()
  for (const r of rows) {
    if (r.kind !== 'node') continue
    if (r.node.skipped || (r.node.parent_id !== null && skipped.has(r.node.parent_id))) skipped.add(r.node.id)
    else if (r.node.kind === 'complex' && !(r.node.parent_id !== null && inBlock.has(r.node.parent_id))) {
      inBlock.add(r.node.id)
      await invoke('playlist_node_copy_to', { id: r.node.id, target: sectionId, newName: null })
    }
  }
  const questions = rows
    .filter((r) => r.kind === 'item' && !skipped.has(r.item.playlist_id) && !inBlock.has(r.item.playlist_id) && !r.item.archived)
    .map((r) => (r as { item: TreeItem }).item.question_id)
  if (questions.length) await invoke('playlist_add_questions', { playlistId: sectionId, questionIds: [...new Set(questions)] })
}
