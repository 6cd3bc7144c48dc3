// Texts of the page dialog that stands in for the system's file dialogs.
export default {
  de: { files: { openTitle: 'Datei öffnen', saveTitle: 'Datei speichern', pathPrompt: 'Pfad der Datei' } },
  en: { files: { openTitle: 'Open file', saveTitle: 'Save file', pathPrompt: 'Path of the file' } },
}
