// The import format a file's name picks: Moodle XML, GIFT and Aiken by their own extensions, spreadsheets
// (read back as CSV text) by theirs. Any other file keeps the format the teacher chose in the dialog;
// one that an earlier file's name picked is not a choice, so such a file is read as "auto".
export function formatForFile(path: string, chosen: string, chosenByHand = true): string {
  if (/\.xml$/i.test(path)) return 'xml'
  if (/\.gift$/i.test(path)) return 'gift'
  if (/\.aiken$/i.test(path)) return 'aiken'
  if (/\.(csv|tsv|xlsx|xls|ods)$/i.test(path)) return 'csv'
  return chosenByHand ? chosen : 'auto'
}
