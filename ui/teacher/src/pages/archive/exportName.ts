// The proposed file name of a raw-data export.
export type RawScope = 'filter' | 'session'
export type RawFormat = 'xlsx' | 'csv'

/** base is the page's text for the scope (with the session id already filled in). */
export function rawExportName(base: string, anonymized: boolean, format: RawFormat): string {
  return `${base}${anonymized ? '-anonym' : ''}${format === 'csv' ? '.csv' : '.xlsx'}`
}
