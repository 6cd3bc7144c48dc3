// What the data-folder dialog offers for the folder's situation, free of the page.
import { counted } from '../../i18n/counted'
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
export type MergeReport = { tabellen?: Record<string, { neu?: number; gleich?: number }> } | null
type Translate = (key: string, ...args: any[]) => string

/** What a merge brought, for a notice: the new topics, questions, courses and sessions, and the questions already here. */
export function mergeCounts(t: Translate, report: MergeReport): Record<string, string> {
  const tables = report?.tabellen ?? {}
  const added = (table: string) => Number(tables[table]?.neu ?? 0)
  return {
    ...counted(t, { topics: added('topics'), questions: added('questions'), courses: added('courses'), sessions: added('sessions') }),
    known: t('count.questions', Number(tables.questions?.gleich ?? 0)),
  }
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

// A save that met another computer's changes ends with this untranslated marker instead of an error text.
const KONFLIKT_MARKE = 'Konflikt'

/**
 * The save error to show beside the situation: the conflict marker in the interface language, or
 * nothing where the situation's own text already says it; any other error as the system gave it.
 */
export function fehler_text(s: Status | null | undefined, konflikt: () => string): string | null {
  const f = s?.fehler?.trim()
  if (!f) return null
  if (f !== KONFLIKT_MARKE) return f
  return s?.lage === 'konflikt' ? null : konflikt()
}
