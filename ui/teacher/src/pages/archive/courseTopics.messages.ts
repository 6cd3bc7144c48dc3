// Texts of the course's topics in the evaluations.
export default {
  de: { courseTopics: { title: 'Themen, zu denen der Kurs gefragt wurde' } },
  en: { courseTopics: { title: 'Topics the course was asked about' } },
}
