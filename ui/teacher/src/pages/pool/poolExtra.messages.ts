// Texts of the extra ways out of the question bank.
export default {
  de: {
    poolExtra: {
      shared: 'Geteilt',
      exportAll: 'Alle Themen exportieren',
      allTopicsName: 'Alle Themen',
      guideSave: 'Formatbeschreibung speichern',
      guideFile: 'ZentaVio-Formatbeschreibung.pdf',
    },
  },
  en: {
    poolExtra: {
      shared: 'Shared',
      exportAll: 'Export all topics',
      allTopicsName: 'All topics',
      guideSave: 'Save format guide',
      guideFile: 'ZentaVio-Format-Guide.pdf',
    },
  },
}
