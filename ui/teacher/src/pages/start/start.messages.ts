// Texts of the start page (the update offer is also used by the update check in every cockpit).
export default {
  de: {
    start: {
      title: 'Start',
      lead: 'Was ansteht und wie eine Sitzung beginnt.',
      updateAvailable: 'ZentaVio {version} ist verfügbar',
      updateNote: 'Die neue Version wird von der Website geladen und wie gewohnt installiert. Deine Daten bleiben erhalten.',
      updateDownload: 'Herunterladen',
      updateLater: 'Später',
      updateHide: 'Ausblenden',
      updateNews: 'Neuigkeiten',
    },
  },
  en: {
    start: {
      title: 'Start',
      lead: 'What needs attention and how to start a session.',
      updateAvailable: 'ZentaVio {version} is available',
      updateNote: 'The new version is downloaded from the website and installed as usual. Your data is kept.',
      updateDownload: 'Download',
      updateLater: 'Later',
      updateHide: 'Hide',
      updateNews: "What's new",
    },
  },
}
