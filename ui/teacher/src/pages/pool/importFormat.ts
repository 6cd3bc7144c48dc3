// The import format a file's name picks: Moodle XML and GIFT by their own extensions, spreadsheets
// (read back as CSV text) by theirs; any other file keeps the format chosen in the dialog.
export function formatForFile(path: string, chosen: string): string {
  if (/\.xml$/i.test(path)) return 'xml'
  if (/\.gift$/i.test(path)) return 'gift'
  if (/\.(csv|tsv|xlsx|xls|ods)$/i.test(path)) return 'csv'
  return chosen
}
