// Texts of the notes view around a question or a playlist section.
export default {
  de: {
    merk: {
      open: 'Notizen ringsum …',
      title: 'Notizen',
      titleOf: 'Notizen: {name}',
      own: 'Notiz zur Frage',
      none: 'Keine Notiz.',
      around: 'Notizen darüber und daneben',
      empty: 'Hier gibt es keine Notizen.',
      time: 'Geplante Zeit: {min} min',
    },
  },
  en: {
    merk: {
      open: 'Notes around it …',
      title: 'Notes',
      titleOf: 'Notes: {name}',
      own: 'Note on the question',
      none: 'No note.',
      around: 'Notes above and around',
      empty: 'There are no notes here.',
      time: 'Planned time: {min} min',
    },
  },
}
