// Texts of the overlay switch in the live cockpit.
export default {
  de: {
    overlayCtl: {
      modus: { aus: 'Overlay aus', klein: 'Overlay: Karte', gross: 'Overlay: groß' },
      hint: 'Auch mit {keys}: aus → Karte → groß → aus',
      noShortcut:
        'Das Tastenkürzel {keys} für das Overlay ließ sich nicht anmelden (ein anderes Programm belegt es). Das Overlay bleibt über den Knopf im Live-Cockpit bedienbar.',
    },
  },
  en: {
    overlayCtl: {
      modus: { aus: 'Overlay off', klein: 'Overlay: card', gross: 'Overlay: large' },
      hint: 'Also with {keys}: off → card → large → off',
      noShortcut:
        'The overlay shortcut {keys} could not be registered (another program holds it). The overlay stays usable through the button in the live cockpit.',
    },
  },
}
