// Every preference the interface keeps in the webview's local storage, stored under its own key.

export type PrefType = 'bool' | 'number' | 'string' | 'json'

export interface PrefEntry {
  type: PrefType
  /** A value, or a function for defaults that depend on the browser. */
  def: unknown | (() => unknown)
  allowed?: readonly string[]
  note: string
}

const bool = (def: boolean, note: string): PrefEntry => ({ type: 'bool', def, note })
const num = (def: number | null, note: string): PrefEntry => ({ type: 'number', def, note })
const str = (def: string | null | (() => string), note: string, allowed?: readonly string[]): PrefEntry =>
  allowed ? { type: 'string', def, allowed, note } : { type: 'string', def, note }
const json = (def: unknown, note: string): PrefEntry => ({ type: 'json', def, note })

const STAT_TABLES = ['courses', 'questions', 'times.plan', 'bilanz', 'gbilanz', 'verlauf', 'patterns', 'topics'] as const

function statTables(): Record<string, PrefEntry> {
  const out: Record<string, PrefEntry> = {}
  for (const t of STAT_TABLES) {
    out[`stats.${t}.hiddenCols`] = json(null, `hidden columns of the statistics table ${t}`)
    out[`stats.${t}.sort`] = json(null, `sort order of the statistics table ${t}`)
  }
  return out
}

export const browserLanguage = (): string => (typeof navigator !== 'undefined' && navigator.language ? navigator.language : '').toLowerCase()

function storedText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null
  } catch {
    return null
  }
}

let interfaceLanguage: string | null = null

/** The interface language the start-up chose (a browser language it has no texts for gives English). */
export function setInterfaceLanguage(code: string): void {
  interfaceLanguage = code
}

/**
 * Until a content language is chosen, content is shown in the interface language (the one in use,
 * else the stored one, else the browser's) when that is maintained, else in the first maintained language.
 */
export function followingContentLang(): string {
  const iface = (interfaceLanguage || storedText('zentavio.locale') || browserLanguage() || 'en').toLowerCase().split('-')[0]
  const langs = decode('content.langs', storedText('content.langs'))
  const codes = Array.isArray(langs) ? langs.map((l: { code?: unknown }) => String(l?.code ?? '')).filter(Boolean) : []
  if (codes.includes(iface)) return iface
  return codes[0] ?? iface
}

export const REGISTRY = {
  // archive
  'archive.analysisDefault': bool(true, 'a session opens with its analysis rather than the question list'),
  'archive.anonymizeDefault': bool(false, 'names are shown anonymised'),
  'archive.colWidths': json(null, 'column widths of the session list'),
  'archive.rawFormat': str('xlsx', 'raw export format', ['xlsx', 'csv']),
  'archive.hiddenCols': json(null, 'hidden columns of the session list'),
  'archive.listCollapsed': bool(false, 'session list collapsed'),
  'archive.selectedId': num(null, 'selected session'),
  'archive.tab': str('overview', 'evaluation tab', ['overview', 'topics', 'times', 'questions', 'courses', 'sessions', 'patterns']),
  'archive.rawAnonUser': bool(false, 'raw export leaves the own user column empty'),
  'archive.rawMindest': bool(false, 'raw export leaves out questions below the minimum group size'),
  'archive.rawRundung': str('keine', 'raw export time rounding', ['keine', 'stunde', 'tag']),
  // conn
  'conn.mode': str('relay', 'access path of the devices', ['hotspot', 'wifi', 'router', 'relay']),
  'conn.relaySaal': bool(false, 'devices in the same network may also join directly during a relayed session'),
  'conn.adapter': str('', 'chosen network adapter; empty = automatic'),
  'conn.verified': json({}, 'time of the last successful check per access path'),
  'conn.wlan.hotspot': json(null, '{ssid, pass} of the hotspot'),
  'conn.wlan.router': json(null, '{ssid, pass} of the mobile router'),
  'conn.wlan.wifi': json(null, '{ssid, pass} of the shared Wi-Fi'),
  'conn.session': json(null, '{mode, ssid, pass} of the last started session'),
  'conn.wlan.history': json({}, 'remembered networks: name to password, most recent last, at most 30'),
  // courses
  'courses.colWidths': json(null, 'column widths of the course list'),
  'courses.hiddenCols': json(null, 'hidden columns of the course list'),
  'courses.listCollapsed': bool(false, 'course list collapsed'),
  'courses.selectedId': num(null, 'selected course'),
  'courses.mailMode': str('bcc', 'mail to participants as blind copies or recipients', ['bcc', 'to']),
  // participants
  'participants.colWidths': json(null, 'column widths of the participant table'),
  'participants.hiddenCols.v2': json(null, 'hidden columns of the participant table'),
  // content
  'content.lang': str(followingContentLang, 'language in which content is listed and previewed; none = the interface language'),
  'content.langs': json(
    [
      { code: 'de', name: 'Deutsch' },
      { code: 'en', name: 'English' },
    ],
    'maintained content languages in fallback order',
  ),
  // hinweis
  'hinweis.pool': bool(true, 'hint line of the topics page'),
  'hinweis.playlists': bool(true, 'hint line of the playlists page'),
  'hinweis.courses': bool(true, 'hint line of the courses page'),
  'hinweis.archive': bool(true, 'hint line of the evaluations page'),
  // ui
  'ui.experte': bool(false, 'expert mode'),
  'ui.modusHinweisGesehen': bool(false, 'the hint about the expert switch was seen'),
  // zentavio
  'zentavio.locale': str(null, 'interface language; none = system language'),
  'zentavio.theme': str('light', 'look', ['light', 'dark', 'auto']),
  // overlay
  'overlay.ecke': str('unten-rechts', 'corner of the small overlay', ['oben-links', 'oben-rechts', 'unten-links', 'unten-rechts']),
  'overlay.bildschirm': str('beamer', 'screen of the overlay', ['beamer', 'haupt']),
  'overlay.grossAnteil': num(60, 'width of the large overlay in percent: 60, 80 or 100'),
  'overlay.grossLage': str('unten-mitte', 'position of the large overlay', [
    'oben-links',
    'oben-mitte',
    'oben-rechts',
    'unten-links',
    'unten-mitte',
    'unten-rechts',
  ]),
  // assistent
  'assistent.letzterKurs': json(null, '{thema, kurs} last used in the first-session assistant'),
  // onboarding
  'onboarding.done': bool(false, 'the first question was tried'),
  // live
  'live.feedOpen': bool(false, 'answer feed panel open'),
  'live.matrixOpen': bool(true, 'submissions matrix open'),
  'live.plenumOpen': bool(false, 'plenary answer panel open'),
  'live.steerOpen': bool(false, 'projector control open'),
  'live.pickScope': str('connected', 'draw from the connected devices or the course'),
  'live.treeWidth': num(320, 'width of the plan tree in pixels'),
  'live.rechtsOffen': bool(true, 'right column open'),
  // session
  'session.prios': str('123', 'priorities played', ['1', '2', '3', '12', '13', '23', '123']),
  'session.beamerOnStart': bool(true, 'show the projector window when a session starts'),
  'session.beamerOnEnd': bool(true, 'hide the projector window when a session ends'),
  'session.timerDefault': bool(false, 'timer on at start'),
  'session.timerLock': bool(false, 'answers locked at the deadline'),
  'session.reviewDefault': bool(false, 'recap on devices allowed'),
  'session.followupDefault': num(0, 'follow-up days; 0 = off'),
  'session.beamerFitDefault': bool(true, 'fit the projector stage to the screen'),
  'session.beamerQrTopDefault': bool(false, 'join QR at the top right'),
  'session.beamerWifiQrDefault': bool(false, 'Wi-Fi QR below the join QR'),
  'session.feedNamesDefault': bool(false, 'names in the answer feed'),
  // playlists
  'playlists.colWidths': json(null, 'column widths of the playlist list'),
  'playlists.hiddenCols': json(null, 'hidden columns of the playlist list'),
  'playlists.questionLang': str(followingContentLang, 'question language of the start dialog'),
  'playlists.joinMode': str('anonymous', 'participation last chosen in the start dialog'),
  'playlists.collapsed': json(null, 'collapsed nodes per playlist'),
  'playlists.listCollapsed': bool(false, 'playlist list collapsed'),
  'playlists.previewCollapsed': bool(false, 'preview collapsed'),
  'playlists.previewWidth': num(430, 'width of the preview in pixels'),
  'playlists.selectedRoot': num(null, 'selected playlist'),
  // pool
  'pool.colWidths': json(null, 'column widths of the question list'),
  'pool.hiddenCols': json(null, 'hidden columns of the question list'),
  'pool.kiModus': str('einfach', 'AI mode', ['einfach', 'komplex']),
  'pool.previewCollapsed': bool(false, 'preview collapsed'),
  'pool.previewWidth': num(430, 'width of the preview in pixels'),
  'pool.scope': str('topic', 'search scope', ['topic', 'subtree', 'all']),
  'pool.selectedQuestion': num(null, 'selected question'),
  'pool.selectedTopic': num(null, 'selected topic'),
  'pool.topicCollapsed': bool(false, 'topic column collapsed'),
  'pool.topicWidth': num(300, 'width of the topic column in pixels'),
  // qpreview
  'qpreview.solutionOpen': bool(true, 'solution open in the question preview'),
  // samples
  'samples.hidden': bool(false, 'sample content hidden everywhere'),
  'samples.lang': str(() => (browserLanguage().startsWith('de') ? 'de' : 'en'), 'language of the sample content', ['de', 'en']),
  // update
  'update.checkOnStart': bool(true, 'look for a new version at start'),
  'update.intervalHours': num(24, 'hours between checks; 0 = never'),
  // stats
  'stats.preset': str('all', 'period of the statistics', ['90d', '180d', 'year', 'all']),
  'stats.gbilanz.mass': str('mittel', 'group balance as mean or sum', ['mittel', 'summe']),
  ...statTables(),
  'stats.questions-never.sort': json(null, 'sort order of the never-asked questions'),
  // settings
  'settings.uploads.hiddenCols': json(null, 'hidden columns of the uploads table'),
  'settings.uploads.sort': json(null, 'sort order of the uploads table'),
  'settings.trash.hiddenCols': json(null, 'hidden columns of the trash table'),
  'settings.trash.sort': json(null, 'sort order of the trash table'),
  'settings.ownName': str('', "the sender named in hand-over packages; empty = the computer account's name"),
} satisfies Record<string, PrefEntry>

export function entry(key: string): PrefEntry {
  const e = (REGISTRY as Record<string, PrefEntry>)[key]
  if (!e) throw new Error(`usePrefs: unbekannter Schlüssel „${key}“`)
  return e
}

export const prefKeys = (): string[] => Object.keys(REGISTRY)

/** The default of a key, copied so that object defaults are never shared. */
export function defaultOf(key: string): unknown {
  const d = entry(key).def
  const v = typeof d === 'function' ? (d as () => unknown)() : d
  return v !== null && typeof v === 'object' ? structuredClone(v) : v
}

/** Decodes the stored text of a key; unusable text yields the default. */
export function decode(key: string, text: string | null): unknown {
  const e = entry(key)
  if (text === null) return defaultOf(key)
  switch (e.type) {
    case 'bool':
      return text === '1' ? true : text === '0' ? false : defaultOf(key)
    case 'number': {
      const t = text.trim()
      const n = t === '' ? NaN : Number(t)
      return Number.isFinite(n) ? n : defaultOf(key)
    }
    case 'string':
      if (text === '' || (e.allowed && !e.allowed.includes(text))) return defaultOf(key)
      return text
    case 'json':
      try {
        const v = JSON.parse(text)
        return v === null ? defaultOf(key) : v
      } catch {
        return defaultOf(key)
      }
  }
}

/** The text stored for a value; null means the key is removed. */
export function encode(key: string, value: unknown): string | null {
  const e = entry(key)
  if (value === null || value === undefined) return null
  switch (e.type) {
    case 'bool':
      return value ? '1' : '0'
    case 'number':
      return String(Number(value))
    case 'string':
      return String(value)
    case 'json':
      return JSON.stringify(value)
  }
}
