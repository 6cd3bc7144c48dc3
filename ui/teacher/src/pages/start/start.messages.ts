// Texts of the page "Start".
export default {
  de: { start: { title: 'Start', lead: 'Was ansteht und wie eine Sitzung beginnt.' } },
  en: { start: { title: 'Start', lead: 'What needs attention and how to start a session.' } },
}
