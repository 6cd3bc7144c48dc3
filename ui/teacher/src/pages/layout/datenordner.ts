// What the data-folder dialog offers for the folder's situation, free of the page.
export type Lage = 'aus' | 'verbunden' | 'unerreichbar' | 'leer' | 'unvollstaendig' | 'gesperrt' | 'konflikt' | 'zwei_staende'
export interface Sperre {
  rechner: string
  benutzer: string
  seit: number
  zuletzt: number
}
export interface Status {
  lage: Lage
  ordner: string | null
  quelle: 'it' | 'eigen' | null
  arbeit: string
  sperre?: Sperre | null
  gesichert?: number | null
  konfliktkopie?: string | null
  fehler?: string | null
}
export type Aktion = 'einrichten' | 'uebernehmen' | 'zusammenfuehren' | 'diesen_stand' | 'ordner_stand' | 'neustart'

/** The command behind each action. */
export const BEFEHL: Record<Aktion, string> = {
  einrichten: 'datenordner_einrichten',
  uebernehmen: 'datenordner_uebernehmen',
  zusammenfuehren: 'datenordner_zusammenfuehren',
  diesen_stand: 'datenordner_diesen_stand',
  ordner_stand: 'datenordner_ordner_stand',
  neustart: 'datenordner_neustart',
}

/** The actions that fit the situation, most likely first; none where nothing is to decide. */
export function angebote(s: Status | null | undefined): Aktion[] {
  switch (s?.lage) {
    case 'leer':
    case 'unvollstaendig':
      return ['einrichten']
    case 'gesperrt':
      return ['uebernehmen', 'neustart']
    case 'konflikt':
      return ['zusammenfuehren', 'neustart']
    case 'zwei_staende':
      return ['zusammenfuehren', 'diesen_stand', 'ordner_stand']
    case 'unerreichbar':
      return ['neustart']
    default:
      return []
  }
}

/** Whether the teacher has to look: every situation but "no folder" and "connected". */
export const braucht_entscheidung = (s: Status | null | undefined): boolean => !!s && s.lage !== 'aus' && s.lage !== 'verbunden'
