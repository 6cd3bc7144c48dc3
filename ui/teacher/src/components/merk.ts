// The notes around a question or a playlist section: the teacher's reminders on the question itself,
// on its topic and the topics above, and on the playlist sections it sits in.
import { reactive } from 'vue'

export type MerkRequest = { questionId: number; playlistItemId?: number | null; title?: string } | { nodeId: number; title?: string }

export const merkState = reactive({ request: null as MerkRequest | null })

export function openMerk(r: MerkRequest): void {
  merkState.request = r
}

export interface MerkZiel {
  art: 'topic' | 'node'
  id: number
  kind: string
  name: string
  i18n_json: string
  note: string
  tiefe: number
}

/** The targets that carry a note, in the order the backend gives them. */
export function withNotes(targets: MerkZiel[]): MerkZiel[] {
  return targets.filter((z) => (z.note ?? '').trim() !== '')
}
