import { invoke } from '../bridge'

/**
 * The one composer of list CSV files, used by every list export: ";" between fields, CR LF after
 * every record, a byte-order mark so that spreadsheet programs read the text as UTF-8, quotes only
 * where a field needs them. The backend writes the text exactly as composed here.
 */
export type Cell = string | number | boolean | null | undefined

const TRIGGERS = ['=', '+', '-', '@', '\t', '\r']
// Sign, digits with at most one "." or ",", an optional exponent.
const PLAIN_NUMBER = /^[+-]?(\d+([.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?$/

/**
 * A participant's name or answer that starts like a formula would run as one in a spreadsheet
 * program: it gets an apostrophe before it. Plain numbers ("-3", "+1.5", "-0,25") stay numbers.
 */
export function formulaSafe(field: string): string {
  if (field === '' || !TRIGGERS.includes(field[0])) return field
  return PLAIN_NUMBER.test(field) ? field : `'${field}`
}

export function csvField(value: Cell): string {
  if (value === null || value === undefined) return ''
  const text = typeof value === 'string' ? formulaSafe(value) : String(value)
  return /[;"\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text
}

export function composeCsv(rows: Cell[][]): string {
  return '\uFEFF' + rows.map((row) => (row.length === 1 && csvField(row[0]) === '' ? '""' : row.map(csvField).join(';')) + '\r\n').join('')
}

/** Writes the rows to the file at `path`; answers the written path. */
export function saveListCsv(path: string, rows: Cell[][]): Promise<string> {
  return invoke<string>('export_list_csv', { path, csv: composeCsv(rows) })
}
