// Texts of the page "Manual".
export default {
  de: {
    manual: {
      title: 'Handbuch',
      lead: 'Anleitung, Rezepte und Hilfe.',
      contents: 'Inhalt',
      search: 'Im Handbuch suchen',
      hits: 'keine Treffer | 1 Treffer | {n} Treffer',
      hitOf: '{i} von {total}',
      prev: 'Vorheriger Treffer',
      next: 'Nächster Treffer',
      pdf: 'Als PDF öffnen',
      loadFailed: 'Das Handbuch konnte nicht geladen werden: {error}',
    },
  },
  en: {
    manual: {
      title: 'Manual',
      lead: 'Guide, recipes and help.',
      contents: 'Contents',
      search: 'Search the manual',
      hits: 'no matches | 1 match | {n} matches',
      hitOf: '{i} of {total}',
      prev: 'Previous match',
      next: 'Next match',
      pdf: 'Open as PDF',
      loadFailed: 'The manual could not be loaded: {error}',
    },
  },
}
