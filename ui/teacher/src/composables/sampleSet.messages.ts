export default {
  de: {
    sampleSet: {
      all: 'Alle Beispiele',
      other: 'Weitere Beispiele',
      name: { standard: 'Beispiele', einstieg: 'Einstieg', fragetypen: 'Alle Fragetypen' },
      count: {
        topics: '{n} Themen | {n} Thema | {n} Themen',
        questions: '{n} Fragen | {n} Frage | {n} Fragen',
        playlists: '{n} Playlists | {n} Playlist | {n} Playlists',
        courses: '{n} Kurse | {n} Kurs | {n} Kurse',
        sessions: '{n} Sessions | {n} Session | {n} Sessions',
      },
    },
  },
  en: {
    sampleSet: {
      all: 'All samples',
      other: 'Further samples',
      name: { standard: 'Samples', einstieg: 'Getting started', fragetypen: 'All question types' },
      count: {
        topics: '{n} topics | {n} topic | {n} topics',
        questions: '{n} questions | {n} question | {n} questions',
        playlists: '{n} playlists | {n} playlist | {n} playlists',
        courses: '{n} courses | {n} course | {n} courses',
        sessions: '{n} sessions | {n} session | {n} sessions',
      },
    },
  },
}
