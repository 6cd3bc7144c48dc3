// Texts of the page "Courses & participants".
export default {
  de: { courses: { title: 'Kurse & Teilnehmende', lead: 'Kurse und ihre Teilnehmenden.' } },
  en: { courses: { title: 'Courses & participants', lead: 'Courses and their participants.' } },
}
