// Texts of the page "Evaluations".
export default {
  de: { archive: { title: 'Auswertungen', lead: 'Vergangene Sitzungen und Statistiken.' } },
  en: { archive: { title: 'Evaluations', lead: 'Past sessions and statistics.' } },
}
