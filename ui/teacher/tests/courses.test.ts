import { describe, it, expect } from 'vitest'
import { mailAddresses, mailLink, withJoinText } from '../src/pages/courses/mail'
import { guessColumns } from '../src/pages/courses/importColumns'
import { addedEntry } from '../src/pages/courses/trashUndo'
import { formOf as participantForm, participantArgs } from '../src/pages/courses/participantForm'
import { courseArgs, formOf as courseForm, type Course } from '../src/pages/courses/courseForm'

describe('mail link', () => {
  it.each([
    [
      'three in bcc',
      { addresses: ['a@x.de', 'b@x.de', 'c@x.de'], mode: 'bcc' as const, subject: 'Mathe' },
      'mailto:?bcc=a%40x.de%2Cb%40x.de%2Cc%40x.de&subject=Mathe',
    ],
    ['recipients in to', { addresses: ['a@x.de', 'b@x.de'], mode: 'to' as const, subject: 'Kurs 1' }, 'mailto:a%40x.de%2Cb%40x.de?subject=Kurs%201'],
    [
      'body encoded',
      { addresses: ['a@x.de'], mode: 'bcc' as const, subject: '', body: 'Hallo & tschüss\nZeile' },
      'mailto:?bcc=a%40x.de&body=Hallo%20%26%20tsch%C3%BCss%0AZeile',
    ],
    ['nothing but addresses in to', { addresses: ['a@x.de'], mode: 'to' as const }, 'mailto:a%40x.de'],
  ])('%s', (_, parts, link) => expect(mailLink(parts)).toBe(link))

  it('keeps trimmed addresses with "@" once regardless of case', () => {
    expect(mailAddresses([' A@x.de', 'a@x.de', null, '', 'kein-at', 'b@x.de ', 'B@X.DE', undefined, '@'])).toEqual(['A@x.de', 'b@x.de', '@'])
  })

  it.each([
    ['Hallo', 'Link', 'Hallo\n\nLink'],
    ['', 'Link', 'Link'],
    ['Hallo', null, 'Hallo'],
  ])('body %j with join text %j', (body, join, out) => expect(withJoinText(body, join)).toBe(out))
})

describe('import columns', () => {
  it.each([
    [['Name', 'E-Mail'], { name_col: 0, name2_col: null, ref_col: null, email_col: 1, note_col: null }],
    [['Nachname', 'Vorname', 'Matrikelnummer', 'Mail'], { name_col: 1, name2_col: 0, ref_col: 2, email_col: 3, note_col: null }],
    [['Student ID', 'Last name', 'First name', 'Note'], { name_col: 2, name2_col: 1, ref_col: 0, email_col: null, note_col: 3 }],
    [['x', 'y'], { name_col: 0, name2_col: null, ref_col: null, email_col: null, note_col: null }],
    [[], { name_col: 0, name2_col: null, ref_col: null, email_col: null, note_col: null }],
  ])('%j', (headers, map) => expect(guessColumns(headers)).toEqual(map))
})

describe('undo of a course deletion', () => {
  const old = { id: 4, art: 'course', titel: 'Alt' }
  it('finds the course entry missing from the list read before', () => {
    const fresh = { id: 9, art: 'course', titel: 'Neu' }
    expect(addedEntry([old], [fresh, old, { id: 10, art: 'question', titel: 'Q' }], 'course')).toEqual(fresh)
  })
  it('finds nothing when no entry was added', () => {
    expect(addedEntry([old], [old], 'course')).toBeNull()
    expect(addedEntry([], [{ id: 1, art: 'topic', titel: 'T' }], 'course')).toBeNull()
  })
})

describe('participant form', () => {
  it('sends all four fields, empty ones as null so that they are cleared on purpose', () => {
    const f = participantForm({ id: 1, display_name: 'Anna', import_ref: '123', email: 'a@x.de', note: 'n', active: true, source: null, short_code: 'A100' })
    expect(participantArgs(f)).toEqual({ name: 'Anna', importRef: '123', email: 'a@x.de', note: 'n' })
    expect(participantArgs({ ...f, email: '  ', note: '' })).toEqual({ name: 'Anna', importRef: '123', email: null, note: null })
    expect(Object.keys(participantArgs(participantForm(null)))).toEqual(['name', 'importRef', 'email', 'note'])
  })
})

describe('course form', () => {
  const course: Course = {
    id: 1,
    name: 'Mathe',
    semester: 'WS',
    description: 'd',
    purge_after: null,
    is_sample: false,
    participant_count: 0,
    archived: false,
    i18n_json: '{"en":{"name":"Maths"},"fr":{"name":"Maths fr"}}',
  }
  it('keeps translations of languages the form does not show and drops emptied ones', () => {
    const f = courseForm(course, ['en'])
    expect(f.variants.en).toEqual({ name: 'Maths', description: '' })
    f.variants.en = { name: '', description: '' }
    expect(JSON.parse(courseArgs(f, course.i18n_json).i18nJson)).toEqual({ fr: { name: 'Maths fr' } })
    f.variants.en = { name: ' Mathematics ', description: 'About' }
    expect(JSON.parse(courseArgs(f, course.i18n_json).i18nJson).en).toEqual({ name: 'Mathematics', description: 'About' })
  })
  it('sends a blank deadline as none and a given one as written', () => {
    const f = courseForm(null, [])
    expect(courseArgs(f).purgeAfter).toBeNull()
    expect(courseArgs({ ...f, purgeAfter: ' 2023-02-29 ' }).purgeAfter).toBe('2023-02-29')
  })
})
