// Texts of the page "Connection".
export default {
  de: { conn: { title: 'Verbindung', lead: 'Wie die Geräte der Teilnehmenden diesen Computer erreichen.' } },
  en: { conn: { title: 'Connection', lead: "How participants' devices reach this computer." } },
}
