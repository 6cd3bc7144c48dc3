export default {
  de: {
    numberField: {
      unreadable: 'Keine Zahl: bitte z. B. 2,5 eingeben',
      whole: 'Bitte eine ganze Zahl eingeben',
      between: 'Bitte eine Zahl von {min} bis {max} eingeben',
      atLeast: 'Bitte eine Zahl ab {min} eingeben',
      atMost: 'Bitte eine Zahl bis {max} eingeben',
      refused: 'Eine Zahl ist nicht lesbar. Es wurde nichts gespeichert.',
    },
  },
  en: {
    numberField: {
      unreadable: 'Not a number: please enter e.g. 2.5',
      whole: 'Please enter a whole number',
      between: 'Please enter a number from {min} to {max}',
      atLeast: 'Please enter a number of at least {min}',
      atMost: 'Please enter a number of at most {max}',
      refused: 'A number cannot be read. Nothing was saved.',
    },
  },
}
