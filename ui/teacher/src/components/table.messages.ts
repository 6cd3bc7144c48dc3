// Texts of the shared table.
export default {
  de: { vtable: { columns: 'Spalten', resize: 'Spaltenbreite ziehen, Doppelklick setzt sie zurück' } },
  en: { vtable: { columns: 'Columns', resize: 'Drag to change the width, double-click to reset it' } },
}
