// Texts of inserting a whole playlist into another one.
export default {
  de: {
    plExtra: {
      copyInto: 'In eine andere Playlist einfügen …',
      copyIntoMsg: '„{name}“ wird als Abschnitt in diese Playlist kopiert:',
      copiedInto: '„{name}“ wurde als Abschnitt eingefügt.',
      noOther: 'Es gibt keine andere Playlist.',
    },
  },
  en: {
    plExtra: {
      copyInto: 'Insert into another playlist …',
      copyIntoMsg: '“{name}” is copied as a section into this playlist:',
      copiedInto: '“{name}” was inserted as a section.',
      noOther: 'There is no other playlist.',
    },
  },
}
