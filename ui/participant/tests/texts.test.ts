import { describe, expect, it } from 'vitest'
import { de } from '../src/texts_de'
import { en } from '../src/texts_en'
import { acceptedHint, displayLabel, formatNumber, languageCycle, lookup, nextLanguage, startLanguage } from '../src/texts'

const call = (table: typeof de, key: string, ...args: unknown[]) => {
  const v = table[key]
  return typeof v === 'function' ? v(...args) : v
}

describe('text tables', () => {
  it('hold the same 323 keys in both languages', () => {
    expect(Object.keys(de)).toHaveLength(323)
    expect(Object.keys(en)).toEqual(Object.keys(de))
  })

  // Texts of states and errors, literally.
  const literal: Array<[string, string, string, unknown[]?]> = [
    ['reconnect', 'Verbindung unterbrochen — verbinde neu …', 'Connection lost — reconnecting …'],
    [
      'hostAway',
      'Die Session läuft gerade nicht (beendet oder unterbrochen). Die Seite verbindet sich von selbst, sobald es weitergeht.',
      'The session is not running right now (ended or paused). This page reconnects on its own as soon as it continues.',
    ],
    ['reconnected', 'Wieder verbunden', 'Reconnected', [1]],
    ['reconnected', 'Wieder verbunden (3. Unterbrechung)', 'Reconnected (interruption 3)', [3]],
    ['linkBrokenTitle', 'Dieser Link ist unvollständig', 'This link is incomplete'],
    [
      'linkBrokenText',
      'QR-Code erneut scannen oder den Link vollständig übernehmen — der Teil hinter dem Zeichen # gehört dazu.',
      'Scan the QR code again or copy the complete link — the part after the # sign belongs to it.',
    ],
    [
      'replacedText',
      'Mit der Kennung A007 ist ein anderes Gerät eingestiegen. Dieses Gerät ist jetzt passiv.',
      'Another device joined with the code A007. This device is now inactive.',
      [{ code: 'A007' }],
    ],
    ['replacedBack', 'Hier weitermachen', 'Continue here'],
    [
      'removedText',
      'Die Lehrperson hat dieses Gerät aus der Session entfernt. Bei Fragen bitte an die Lehrperson wenden.',
      'The teacher removed this device from the session. If you have questions, please ask the teacher.',
    ],
    [
      'suspendedText',
      'Es geht später weiter. Bleibt diese Seite offen, verbindet sie sich von selbst, sobald es weitergeht. Wird sie geschlossen, genügt beim nächsten Mal der QR-Code. Antworten und Gruppe bleiben erhalten.',
      'It will continue later. If this page stays open, it reconnects on its own as soon as it continues. If it is closed, the QR code is enough next time. Answers and group are kept.',
    ],
    ['pauseTitle', 'Pause', 'Break'],
    ['pauseText', 'Die Lehrperson hat die Stunde angehalten — es geht gleich weiter.', 'The teacher has paused the lesson — it continues shortly.'],
    ['aboutToStart', "Gleich geht's los", 'About to start'],
    [
      'originNote',
      'Diese Seite kommt direkt vom Laptop im Raum, nicht aus dem Internet — deshalb schreibt der Browser „nicht sicher“. Ein Passwort wird hier nie abgefragt.',
      'This page comes straight from the laptop in the room, not from the internet — which is why the browser says “not secure”. You will never be asked for a password here.',
    ],
    ['connReconnecting', 'getrennt', 'disconnected'],
    ['notOnList', 'Ich stehe nicht auf der Liste', "I'm not on the list"],
    [
      'codeHint',
      'Kennung dieses Geräts: B123. Damit geht es auf einem anderen Gerät weiter — dort „Schon dabei? Kennung eingeben“ wählen.',
      'Code of this device: B123. Use it to continue on another device — choose “Already in? Enter code” there.',
      [{ code: 'B123' }],
    ],
    [
      'handoverHint',
      'Diesen Code mit dem anderen Gerät scannen — oder dort die Kennung B123 eingeben. Antworten und Gruppe kommen mit; dieses Gerät ist danach abgemeldet. Den Code nicht weitergeben — wer ihn scannt, übernimmt Ihre Teilnahme.',
      'Scan this code with the other device — or enter the code B123 there. Answers and group come along; this device is signed out afterward. Do not pass the code on — whoever scans it takes over your participation.',
      [{ code: 'B123' }],
    ],
    [
      'keyError',
      'Dieser Link ist ungültig oder abgelaufen — bitte den QR-Code am Beamer noch einmal scannen.',
      'This link is invalid or has expired — please scan the QR code on the projector again.',
    ],
    ['verifyLocked', 'Zu viele Fehlversuche. Bitte in 45 Sekunden erneut versuchen.', 'Too many failed attempts. Please try again in 45 seconds.', [45]],
    ['sessionFull', 'Die Session ist voll.', 'The session is full.'],
    [
      'noHost',
      'Die Session ist noch nicht gestartet. Die Seite verbindet sich von selbst, sobald es losgeht.',
      'The session has not started yet. The page will connect automatically as soon as it begins.',
    ],
    [
      'answerRejected',
      'Die Antwort wurde nicht angenommen – etwa weil die Frage schon geschlossen war.',
      'The answer was not accepted – for example because the question had already closed.',
    ],
    [
      'answerTooLarge',
      'Die Antwort war zu groß für die Übertragung und wurde nicht gesendet – Text kürzen oder Skizze vereinfachen.',
      'The answer was too large to transmit and was not sent – shorten the text or simplify the sketch.',
    ],
    ['uploadTooBig', 'Die Datei ist größer als 20 MB.', 'The file is larger than 20 MB.', []],
    ['uploadTooMany', 'Höchstens 3 Dateien.', 'At most 3 files.', [3]],
    [
      'uploadHint',
      'Eine Datei bis 10 MB (.pdf). Sie wird mit „Senden“ übertragen.',
      'One file up to 10 MB (.pdf). It is transferred when you press “Send”.',
      ['.pdf', 10],
    ],
    [
      'uploadHintMulti',
      'Bis zu 2 Dateien, je bis 20 MB (.jpg, .png). Große Fotos werden vorher verkleinert; übertragen wird mit „Senden“.',
      'Up to 2 files, each up to 20 MB (.jpg, .png). Large photos are reduced first; everything is transferred when you press “Send”.',
      ['.jpg, .png'],
    ],
    ['sketchFull', 'Die Zeichenfläche ist voll — der letzte Strich wurde nicht übernommen.', 'The drawing area is full — the last stroke was not added.'],
    [
      'qaAttachHint',
      'Optional ein Foto oder PDF bis 10 MB. Es wird mit „Senden“ übertragen.',
      'Optionally a photo or PDF up to 10 MB. It is transferred with “Send”.',
      [],
    ],
    ['reviewScore', 'Ihre Bilanz: 3 von 5 richtig', 'Your score: 3 of 5 correct', [3, 5]],
    ['podiumMine', 'Ihr Platz: 2 von 9 · 4 von 6 richtig', 'Your place: 2 of 9 · 4 of 6 correct', [2, 9, 4, 6]],
    [
      'followupEndHint',
      'Der Rückblick bleibt bis 1.2. auf diesem Gerät — diese Seite später einfach wieder öffnen. Nichts davon liegt auf einem Server.',
      'The recap stays on this device until 1.2. — simply open this page again later. None of it is stored on a server.',
      ['1.2.'],
    ],
    ['fernAntworten', '7 von 20 haben geantwortet', '7 of 20 have answered', [7, 20]],
    ['fernOffen', 'Offen: ', 'Open: '],
    ['fernVor', 'Vor ›', 'Next ›'],
    ['fernZurueck', '‹ Zurück', '‹ Back'],
  ]
  it.each(literal)('%s reads as written', (key, german, english, args = []) => {
    expect(call(de, key, ...args)).toBe(german)
    expect(call(en, key, ...args)).toBe(english)
  })

  it('uses the singular for one and the plural with the number otherwise', () => {
    expect(lookup('de', 'answersCount', 1)).toBe('1 Antwort')
    expect(lookup('en', 'answersCount', 1)).toBe('1 answer')
    expect(lookup('de', 'answersCount', 2)).toBe('2 Antworten')
    expect(lookup('en', 'answersCount', 2)).toBe('2 answers')
    expect(lookup('en', 'ackCount', 1, 5, 'OK')).toContain('has pressed')
    expect(lookup('de', 'ackCount', 2, 5, 'OK')).toContain('haben')
  })
})

describe('lookup', () => {
  it('reduces a tag to its primary subtag and falls back to English, then the key', () => {
    expect(lookup('de-AT', 'send')).toBe('Senden')
    expect(lookup('fr', 'send')).toBe('Send')
    expect(lookup('de', 'no_such_key')).toBe('no_such_key')
  })
  it('formats numbers without grouping, with "—" for missing ones', () => {
    expect(formatNumber('de', 12345.67)).toBe('12345,7')
    expect(formatNumber('en', 12345.67, 2)).toBe('12345.67')
    expect(formatNumber('de', Number.NaN)).toBe('—')
    expect(formatNumber('de', undefined)).toBe('—')
  })
  it('shows generic labels in the UI language', () => {
    expect(displayLabel('en', 'Teilnehmer 4')).toBe('Participant 4')
    expect(displayLabel('de', 'Group 2')).toBe('Gruppe 2')
    expect(displayLabel('de', 'Ada')).toBe('Ada')
  })
})

describe('language choice', () => {
  it.each([
    [null, 'fr', 'en'],
    [null, 'de-CH', 'de'],
    [null, 'EN-gb', 'en'],
    ['de', 'en-US', 'de'],
    [null, undefined, 'en'],
  ])('stored %s and browser %s start in %s', (stored, browser, expected) => {
    expect(startLanguage(stored, browser)).toBe(expected)
  })
  it('adds a session hint "fr" to the cycle of the button while the texts stay English', () => {
    expect(languageCycle('fr')).toEqual(['de', 'en', 'fr'])
    expect(nextLanguage('en', 'fr').toUpperCase()).toBe('FR')
    expect(nextLanguage('fr', 'fr')).toBe('de')
    expect(lookup('fr', 'send')).toBe('Send')
    expect(languageCycle('de')).toEqual(['de', 'en'])
  })
  it('accepts only hints that look like language tags', () => {
    expect(acceptedHint('fr')).toBe('fr')
    expect(acceptedHint('pt-br')).toBe('pt-br')
    expect(acceptedHint('FR')).toBeNull()
    expect(acceptedHint('x')).toBeNull()
    expect(acceptedHint(3)).toBeNull()
  })
})
