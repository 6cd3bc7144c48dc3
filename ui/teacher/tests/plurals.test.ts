// Every counted text of the interface has its plural forms, in every language: a text that puts in
// a count as {n} is a choice of forms ("eine Runde | {n} Runden"). A number that counts nothing the
// text names (a label, an ordinal, a figure after a colon, a unit) takes another name: {nr}, {count}.
import { describe, expect, it } from 'vitest'
import { bundles, i18n, type Messages } from '../src/i18n'
import { purgeMessage } from '../src/composables/useCoursePurge'
import { counted, countedList } from '../src/i18n/counted'

/** The keys (dotted paths) whose text contains {n} but offers no forms to choose from. */
export function withoutPluralForms(messages: Messages, path: string[] = []): string[] {
  return Object.entries(messages).flatMap(([key, value]) =>
    typeof value === 'object' ? withoutPluralForms(value, [...path, key]) : value.includes('{n}') && !value.includes('|') ? [[...path, key].join('.')] : [],
  )
}

const t = (locale: string, key: string, named: Record<string, unknown>) => (i18n.global.t as any)(key, named, { locale })

describe('plural forms of the message catalogues', () => {
  it.each(Object.keys(bundles))('%s: every text with {n} has its plural forms', (locale) => {
    expect(withoutPluralForms(bundles[locale])).toEqual([])
  })

  it('finds a text with {n} without forms, also deep in a page bundle', () => {
    const bundle = { a: { b: { c: '{n} Stimmen' } }, ok: '{n} Stimme | {n} Stimmen', label: 'Runde {nr}', plain: 'Senden' }
    expect(withoutPluralForms(bundle)).toEqual(['a.b.c'])
  })

  // The texts people met with the wrong form, each with one and with several.
  it.each([
    ['de', 'archive.qaVotes', { n: 1 }, '1 Stimme'],
    ['de', 'archive.qaVotes', { n: 4 }, '4 Stimmen'],
    ['en', 'settings.api.calls', { n: 1, date: '27.12.' }, '1 call, last on 27.12.'],
    ['en', 'pool.scenarioDone', { n: 1 }, 'Scenario set for 1 question'],
    [
      'en',
      'courses.deleteMsg',
      { n: 1 },
      'The course with 1 participant and its saved groups goes to the trash. Sessions and playlists stay, without a course.',
    ],
    ['en', 'settings.uploads.deleted', { n: 1 }, '1 file deleted.'],
    ['en', 'settings.trash.emptyMsg', { n: 1 }, 'The entry is deleted for good. This cannot be undone.'],
    ['en', 'pool.notesQuestion', { n: 1 }, 'The selection has 1 note. Export it too?'],
    ['en', 'live.appendNodeDone', { n: 1 }, '1 entry added'],
    ['de', 'live.appendNodeDone', { n: 2 }, '2 Einträge hinzugefügt'],
    ['de', 'count.graded', { n: 1 }, '1 gewertete Frage'],
    ['de', 'count.rounds', { n: 1 }, '1 Runde'],
    ['en', 'count.rounds', { n: 3 }, '3 rounds'],
    ['de', 'overlay.answers', { done: 1, n: 1 }, '1 / 1 Antwort'],
    ['de', 'live.refusedNew', { n: 12, why: 'Raum voll' }, '12 neue Geräte abgewiesen: Raum voll'],
    ['de', 'live.refusedNew', { n: 1, why: 'Raum voll' }, '1 neues Gerät abgewiesen: Raum voll'],
    ['en', 'live.refusedNew', { n: 12, why: 'room full' }, '12 new devices turned away: room full'],
  ])('%s %s %o reads "%s"', (locale, key, named, want) => {
    expect(t(locale, key, named)).toBe(want)
  })
})

describe('the purge confirmation', () => {
  it('counts each noun in its form and says what leaves the trash with the names', () => {
    i18n.global.locale.value = 'de'
    expect(purgeMessage({ participant_names: 25, sessions: 1, answers: 39 })).toBe(
      'Gelöscht werden: 25 Namen der Teilnehmendenliste, ihre Zuordnung in 1 Session und die gespeicherten Gruppen. Erhalten bleiben, anonym: 39 Antworten. Das lässt sich nicht rückgängig machen.',
    )
    i18n.global.locale.value = 'en'
    expect(purgeMessage({ participant_names: 1, sessions: 3, answers: 1, trash_entries: 1 })).toBe(
      'This deletes 1 name of the participant list, their link in 3 sessions and the saved groups. Kept, anonymous: 1 answer. It cannot be undone.\n\nThe trash loses 1 entry of this course for good at the same time, deleted sessions for instance; none of it can be restored afterwards.',
    )
  })
})

// Sentences that name several counts put each in as its counted noun; one that lists what else a
// file holds names only what is there.
describe('sentences of several counts', () => {
  const tr = (key: string, ...args: any[]) => (i18n.global.t as any)(key, ...args)
  it.each([
    ['de', 'pool.zvxExtra', 'Außerdem: 1 Mediendatei', () => ({ list: countedList(tr, { courses: 0, media: 1 }) })],
    ['en', 'pool.zvxExtra', 'Also: 1 course, 3 media files', () => ({ list: countedList(tr, { courses: 1, media: 3 }) })],
    ['de', 'courses.imported', '1 Kurs mit 1 Person importiert.', () => counted(tr, { courses: 1, people: 1 })],
    ['en', 'courses.imported', '2 courses with 1 person imported.', () => counted(tr, { courses: 2, people: 1 })],
    ['de', 'qeditor.scenarioUsed', 'Das Szenario wird noch genutzt (1 Frage, 2 Playlists).', () => counted(tr, { questions: 1, playlists: 2 })],
    ['en', 'qeditor.scenarioUsed', 'The scenario is still in use (3 questions, 1 playlist).', () => counted(tr, { questions: 3, playlists: 1 })],
  ])('%s %s reads "%s"', (locale, key, want, named) => {
    i18n.global.locale.value = locale as any
    expect(tr(key, named())).toBe(want)
  })
})
