// Texts of the overlay panel page.
export default {
  de: {
    overlay: {
      title: 'Overlay',
      code: 'Code',
      connected: '{n} verbunden',
      answers: '{n} / {total} Antworten',
      timeLeft: 'noch {s} s',
      inRoom: 'In the room',
      online: 'Online',
    },
  },
  en: {
    overlay: {
      title: 'Overlay',
      code: 'Code',
      connected: '{n} connected',
      answers: '{n} / {total} answers',
      timeLeft: '{s} s left',
      inRoom: 'In the room',
      online: 'Online',
    },
  },
}
