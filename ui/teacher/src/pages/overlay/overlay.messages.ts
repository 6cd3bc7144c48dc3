// Texts of the overlay panel page.
export default {
  de: { overlay: { title: 'Overlay' } },
  en: { overlay: { title: 'Overlay' } },
}
