// Texts of the page "Playlists".
export default {
  de: { pl: { title: 'Playlists', lead: 'Unterrichtsabläufe aus Abschnitten und Fragen.' } },
  en: { pl: { title: 'Playlists', lead: 'Lesson plans made of sections and questions.' } },
}
