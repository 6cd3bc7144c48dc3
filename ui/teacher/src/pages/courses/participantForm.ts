// Arguments of participant_add / participant_update. The update clears every optional field that
// is absent, so all four fields always travel.

export interface Participant {
  id: number
  display_name: string
  import_ref: string | null
  email: string | null
  note: string | null
  active: boolean
  source: string | null
  short_code: string | null
}

export interface ParticipantForm {
  name: string
  importRef: string
  email: string
  note: string
}

export const formOf = (p: Participant | null): ParticipantForm => ({
  name: p?.display_name ?? '',
  importRef: p?.import_ref ?? '',
  email: p?.email ?? '',
  note: p?.note ?? '',
})

const orNull = (s: string) => (s.trim() === '' ? null : s.trim())

export function participantArgs(f: ParticipantForm) {
  return { name: f.name, importRef: orNull(f.importRef), email: orNull(f.email), note: orNull(f.note) }
}
