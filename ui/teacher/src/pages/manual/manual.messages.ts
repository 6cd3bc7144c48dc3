// Texts of the page "Manual".
export default {
  de: { manual: { title: 'Handbuch', lead: 'Anleitung, Rezepte und Hilfe.' } },
  en: { manual: { title: 'Manual', lead: 'Guide, recipes and help.' } },
}
