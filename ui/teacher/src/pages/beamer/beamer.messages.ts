// Texts of the projector page.
export default {
  de: { beamer: { title: 'Beamer', mirror: 'Spiegel des Beamers', waiting: 'Warten auf die Sitzung …' } },
  en: { beamer: { title: 'Projector', mirror: 'Projector mirror', waiting: 'Waiting for the session …' } },
}
