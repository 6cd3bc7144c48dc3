// Names the evaluations show for what has none of its own.
export default {
  de: { stats: { withoutCourse: 'Ohne Kurs', sessionsWithoutCourse: 'Sessions ohne Kurs' } },
  en: { stats: { withoutCourse: 'Without a course', sessionsWithoutCourse: 'Sessions without a course' } },
}
