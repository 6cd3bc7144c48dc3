// Texts of the page "Live session".
export default {
  de: { live: { title: 'Live-Sitzung', lead: 'Das Steuerpult der laufenden Sitzung.' } },
  en: { live: { title: 'Live session', lead: 'The control desk of the running session.' } },
}
