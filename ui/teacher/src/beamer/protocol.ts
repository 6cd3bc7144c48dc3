// Events between the cockpit and the projector page (and its mirrors).

export const BEAMER_EVENTS = {
  review: 'session://beamer_review',
  solution: 'session://beamer_solution',
  answer: 'session://beamer_answer',
  clusters: 'session://beamer_clusters',
  scenario: 'session://beamer_scenario',
  unit: 'session://beamer_unit',
  groupsShow: 'session://beamer_groups_show',
  people: 'session://beamer_people',
  groups: 'session://beamer_groups',
  compare: 'session://beamer_compare',
  clear: 'session://beamer_clear',
  fit: 'session://beamer_fit',
  qr: 'session://beamer_qr',
  qrBig: 'session://beamer_qr_big',
  wifiQr: 'session://beamer_wifiqr',
  scroll: 'session://beamer_scroll',
  pan: 'session://beamer_pan',
  zoom: 'session://beamer_zoom',
  focus: 'session://beamer_focus',
  picked: 'session://picked',
  plenum: 'session://plenum',
} as const

export const EVENTS = {
  state: 'session://state',
  answerIn: 'session://answer_in',
  pause: 'session://pause',
  relay: 'session://relay',
  view: 'beamer://view',
  zustandAnfrage: 'beamer://zustand_anfrage',
  zustand: 'beamer://zustand',
  visibility: 'beamer://visibility',
  seite: 'cockpit://seite',
  refocus: 'cockpit://refocus',
  showLive: 'cockpit://show-live',
  overlayModus: 'overlay://modus',
  fernTaste: 'fernbedienung://taste',
  dateiGeoeffnet: 'datei-geoeffnet',
} as const

export interface BeamerView {
  part: number
  parts: number
  top: number
  left: number
  zoom: number
  focus: number | null
  fitNeeded: boolean
  cornerQr: boolean
  wlanQr: boolean
  w: number
  h: number
}

/** What the cockpit assumes for values the beamer did not report. */
export function viewWithDefaults(v: Partial<BeamerView> | null | undefined): BeamerView {
  return {
    part: v?.part ?? 1,
    parts: v?.parts ?? 1,
    top: v?.top ?? 0,
    left: v?.left ?? 0,
    zoom: v?.zoom ?? 1,
    focus: v?.focus ?? null,
    fitNeeded: v?.fitNeeded ?? false,
    cornerQr: v?.cornerQr ?? false,
    wlanQr: v?.wlanQr ?? false,
    w: v?.w ?? 1920,
    h: v?.h ?? 1080,
  }
}

/** The fields of the display state that are resent on their own whenever they change. */
export const CONNECTION_FIELDS = ['qr', 'joinUrl', 'saalQr', 'saalUrl', 'isRelay', 'beamerCourseId', 'wifiSsid', 'wlanQr', 'wlanQrSsid'] as const

export const ZUSTAND_FIELDS = [
  'review',
  'paused',
  'pauseTalk',
  'groupsView',
  'peopleMode',
  'compare',
  'showNames',
  'showTasks',
  'curatedAnswer',
  'clusterView',
  'scenario',
  'qrTop',
  'wifiQrCorner',
  'fitContent',
  'showSolution',
  'unitMode',
  'unitQuestionSq',
  'plenumBySq',
  ...CONNECTION_FIELDS,
] as const

/** Sends a beamer:// report only when its content changed (compared as a whole). */
export function changeGate<T>() {
  let last: string | null = null
  return (value: T): boolean => {
    const text = JSON.stringify(value)
    if (text === last) return false
    last = text
    return true
  }
}

/** Scroll fraction with three decimals, as reported in beamer://view. */
export const fraction = (x: number) => Math.round(x * 1000) / 1000
