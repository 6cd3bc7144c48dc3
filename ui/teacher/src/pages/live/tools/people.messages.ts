// Texts of the devices panel of the live cockpit.
export default {
  de: {
    people: {
      title: 'Geräte ({count})',
      none: 'Noch kein Gerät verbunden.',
      guest: 'Gast',
      toCourse: 'In den Kurs aufnehmen',
      toCourseMsg: 'Unter diesem Namen kommt der Gast in die Teilnehmendenliste des Kurses:',
      inCourse: '„{name}“ ist jetzt im Kurs.',
      remove: 'Aus der Session entfernen',
      removeMsg: 'Das Gerät von „{name}“ aus der Session entfernen? Es kann dieser Session danach nicht wieder beitreten.',
      removeOk: 'Entfernen',
      removed: '„{name}“ wurde aus der Session entfernt.',
    },
  },
  en: {
    people: {
      title: 'Devices ({count})',
      none: 'No device connected yet.',
      guest: 'Guest',
      toCourse: 'Add to the course',
      toCourseMsg: 'The guest joins the course’s participant list under this name:',
      inCourse: '“{name}” is in the course now.',
      remove: 'Remove from the session',
      removeMsg: 'Remove the device of “{name}” from the session? It cannot join this session again.',
      removeOk: 'Remove',
      removed: '“{name}” was removed from the session.',
    },
  },
}
