// What the question import could not keep of a question, by the warning codes the readers give.
export default {
  de: {
    importDialog: {
      done: '{questions} importiert, {notes} auf nicht Übernommenes',
      warn: {
        category_ignored: 'Kategorie „{name}“ der Datei wird nicht übernommen; die Frage kommt ins Ziel-Thema.',
        weights_ignored: 'Gewichte und Teilpunkte werden nicht übernommen; als richtig zählt: {right}.',
        weights_wrong: 'Gewichte machen keine Antwort richtig; als falsch zählt: {wrong}.',
        no_answers: 'Der Text der Datei hat keine Antworten (eine Beschreibung) und wird als offene Frage übernommen.',
        feedback_dropped: 'Feedback der Datei, für das es hier keinen Platz gibt (etwa allgemeines Feedback), wird nicht übernommen.',
        feedback_shortened: 'Feedback zu einer Antwort ist länger als {limit} Zeichen und wird gekürzt übernommen.',
        answers_ignored: 'Weitere Antworten werden nicht übernommen: {answers}.',
        image_dropped: 'Bild „{name}“ wird nicht übernommen.',
        image_too_large: 'Bild „{name}“ ist größer als {limit_mb} MB und wird nicht übernommen.',
        table_simplified: 'Eine Tabelle wird vereinfacht übernommen, da eine Zelle hier eine Zeile Text hält und keine andere überspannt: {lost}.',
        file_dropped: 'Datei „{name}“ wird nicht übernommen.',
        cloze_gap_unsupported: 'Eine Lücke der Art „{kind}“ (mehrere richtige Antworten) gibt es hier nicht; sie bleibt als Text stehen.',
        cloze_tolerance_dropped: 'Toleranzen von Zahlenlücken werden nicht übernommen; nur der genaue Wert zählt.',
        units_ignored: 'Weitere Einheiten werden nicht übernommen: {units}.',
        columns_ignored: 'Diese Spalten der Tabelle haben keinen bekannten Namen und werden nicht gelesen: {columns}. Die Vorlage zeigt die Spaltennamen.',
        choices_ignored: 'In nicht gelesenen Spalten stehen Auswahlantworten ({choices}) und ein Schlüssel ({key}); sie werden nicht übernommen.',
        cells_not_read: 'Ebenfalls nicht gelesen: {cells}.',
        rows_skipped:
          'Zeilen ohne Fragetyp und ohne Antworten sind hier Anmerkungen, keine Fragen, da die übrigen Zeilen einen Typ nennen; nicht übernommen: Zeile {rows}.',
        sheets_not_read: 'Nur das erste befüllte Blatt der Arbeitsmappe wird gelesen; nicht gelesen: {sheets}.',
        encoding_unknown:
          'Die Datei passt zu keiner bekannten Zeichenkodierung (UTF-8, UTF-16, Windows-1252); gelesen als {reading}, einige Zeichen können falsch erscheinen.',
        formulas_without_value:
          'Zellen mit einer Formel, aber ohne gespeichertes Ergebnis, werden leer gelesen ({count}: {cells}). Öffnen und speichern Sie die Datei einmal in einer Tabellenkalkulation, dann stehen die Ergebnisse darin.',
        unknown: 'Etwas aus der Datei wird nicht übernommen ({code}).',
      },
    },
  },
  en: {
    importDialog: {
      done: '{questions} imported, {notes} on what was not taken over',
      warn: {
        category_ignored: 'The file’s category “{name}” is not taken over; the question goes to the target topic.',
        weights_ignored: 'Weights and partial credit are not taken over; counted as right: {right}.',
        weights_wrong: 'A weight does not make an answer right; counted as wrong: {wrong}.',
        no_answers: 'The file’s text has no answers (a description) and is taken over as an open question.',
        feedback_dropped: 'Feedback of the file that has no place here (such as general feedback) is not taken over.',
        feedback_shortened: 'Feedback on an answer is longer than {limit} characters and is taken over shortened.',
        answers_ignored: 'Further answers are not taken over: {answers}.',
        image_dropped: 'Image “{name}” is not taken over.',
        image_too_large: 'Image “{name}” is larger than {limit_mb} MB and is not taken over.',
        table_simplified: 'A table is taken over simplified, since a cell here holds one line of text and spans no other: {lost}.',
        file_dropped: 'File “{name}” is not taken over.',
        cloze_gap_unsupported: 'A gap of the kind “{kind}” (several right answers) does not exist here; it stays as text.',
        cloze_tolerance_dropped: 'Tolerances of number gaps are not taken over; only the exact value counts.',
        units_ignored: 'Further units are not taken over: {units}.',
        columns_ignored: 'These columns of the table have no known name and are not read: {columns}. The template shows the column names.',
        choices_ignored: 'Columns that are not read hold choices ({choices}) and a key ({key}); they are not taken over.',
        cells_not_read: 'Not read either: {cells}.',
        rows_skipped:
          'Rows without a question type and without choices are notes here, not questions, since the other rows name a type; not taken over: row {rows}.',
        sheets_not_read: 'Only the first filled sheet of the workbook is read; not read: {sheets}.',
        encoding_unknown: 'The file fits no known character encoding (UTF-8, UTF-16, Windows-1252); read as {reading}, some characters may show wrong.',
        formulas_without_value:
          'Cells with a formula but no saved result are read as empty ({count}: {cells}). Open and save the file once in a spreadsheet program, and the results are in it.',
        unknown: 'Something of the file is not taken over ({code}).',
      },
    },
  },
}
