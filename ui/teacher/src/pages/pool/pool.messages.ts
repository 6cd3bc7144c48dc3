// Texts of the page "Topics & questions".
export default {
  de: { pool: { title: 'Themen & Fragen', lead: 'Der Fragenbestand: Themen, Fragen und Vorschau.' } },
  en: { pool: { title: 'Topics & questions', lead: 'The question bank: topics, questions and preview.' } },
}
