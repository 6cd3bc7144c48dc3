// The playlist step of the first-session assistant.
export default {
  de: {
    assistent: {
      playlist: 'Playlist',
      playlistVorhanden: 'Die Playlist „{name}“ verwenden',
      playlistNeu: 'Eine neue Playlist anlegen',
      playlistName: 'Name der neuen Playlist',
      zusammenfassungPlaylist:
        'Keine Fragen, Kurs: {kurs}, Playlist „{playlist}“. | Eine Frage, Kurs: {kurs}, Playlist „{playlist}“. Die Playlist wird angelegt oder angepasst, dann startet die Session. | {n} Fragen, Kurs: {kurs}, Playlist „{playlist}“. Die Playlist wird angelegt oder angepasst, dann startet die Session.',
    },
  },
  en: {
    assistent: {
      playlist: 'Playlist',
      playlistVorhanden: 'Use the playlist “{name}”',
      playlistNeu: 'Create a new playlist',
      playlistName: 'Name of the new playlist',
      zusammenfassungPlaylist:
        'No questions, course: {kurs}, playlist “{playlist}”. | One question, course: {kurs}, playlist “{playlist}”. The playlist is created or adjusted, then the session starts. | {n} questions, course: {kurs}, playlist “{playlist}”. The playlist is created or adjusted, then the session starts.',
    },
  },
}
