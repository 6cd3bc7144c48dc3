// Texts of the overlay panel page.
export default {
  de: {
    overlay: {
      title: 'Overlay',
      code: 'Code',
      connected: '{count} verbunden',
      answers: '{done} / {n} Antwort | {done} / {n} Antworten',
      timeLeft: 'noch {s} s',
      inRoom: 'Im Raum',
      online: 'Online',
    },
  },
  en: {
    overlay: {
      title: 'Overlay',
      code: 'Code',
      connected: '{count} connected',
      answers: '{done} / {n} answer | {done} / {n} answers',
      timeLeft: '{s} s left',
      inRoom: 'In the room',
      online: 'Online',
    },
  },
}
