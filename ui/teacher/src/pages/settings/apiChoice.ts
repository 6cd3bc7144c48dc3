// The HTTP API's settings travel as one whole choice: every member taken from the status, one changed.
import { formatDateTime } from '../../render/dates'

export interface ApiStatus {
  gesperrt: boolean
  aktiv: boolean
  im_netz: boolean
  laeuft: boolean
  adressen: string[]
  hat_schluessel: boolean
  gueltig_bis: number | string | null
  abgelaufen: boolean
  anonym: boolean
  nutzer_anonym: boolean
  beispiele: boolean
  mindestgroesse: boolean
  rundung: string
  abrufe: number
  letzter_zugriff: number | string | null
  fehler: string | null
}

export type ApiChoice = Pick<ApiStatus, 'aktiv' | 'im_netz' | 'anonym' | 'nutzer_anonym' | 'beispiele' | 'mindestgroesse' | 'rundung'>

export function choiceFrom(s: ApiStatus, change: Partial<ApiChoice> = {}): ApiChoice {
  return {
    aktiv: s.aktiv,
    im_netz: s.im_netz,
    anonym: s.anonym,
    nutzer_anonym: s.nutzer_anonym,
    beispiele: s.beispiele,
    mindestgroesse: s.mindestgroesse,
    rundung: s.rundung,
    ...change,
  }
}

/** Seconds since the epoch or a date text, shown in the interface language. */
export function whenText(v: number | string | null | undefined, locale: string): string {
  return formatDateTime(v, locale)
}
