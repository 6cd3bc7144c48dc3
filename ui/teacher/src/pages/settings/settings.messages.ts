// Texts of the page "Settings".
export default {
  de: { settings: { title: 'Einstellungen', lead: 'Sprache, Darstellung, Daten und mehr.' } },
  en: { settings: { title: 'Settings', lead: 'Language, appearance, data and more.' } },
}
