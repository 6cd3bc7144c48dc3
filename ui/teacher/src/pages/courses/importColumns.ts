// Which columns of an imported class list hold what: guessed from the column titles, then chosen by
// the teacher. The map goes to csv_extract as it is.

export interface ColumnMap {
  name_col: number
  name2_col: number | null
  ref_col: number | null
  email_col: number | null
  note_col: number | null
}

const FIRST = /^(vorname|first ?name|given ?name|forename)$/i
const LAST = /^(nachname|familienname|last ?name|surname|family ?name)$/i
const NAME = /name/i
const REF = /matrikel|student ?id|^id$|kennung|personal ?nr|nummer|number/i
const MAIL = /mail/i
const NOTE = /notiz|note|bemerkung|comment|kommentar/i

function find(headers: readonly string[], re: RegExp, taken: Set<number>): number | null {
  const i = headers.findIndex((h, k) => !taken.has(k) && re.test(h.trim()))
  if (i < 0) return null
  taken.add(i)
  return i
}

export function guessColumns(headers: readonly string[]): ColumnMap {
  const taken = new Set<number>()
  const email = find(headers, MAIL, taken)
  const first = find(headers, FIRST, taken)
  const last = find(headers, LAST, taken)
  let name: number | null = first ?? last
  const name2: number | null = first !== null ? last : null
  if (name === null) name = find(headers, NAME, taken)
  const ref = find(headers, REF, taken)
  const note = find(headers, NOTE, taken)
  if (name === null) name = headers.findIndex((_, k) => !taken.has(k))
  return { name_col: Math.max(0, name), name2_col: name2, ref_col: ref, email_col: email, note_col: note }
}
