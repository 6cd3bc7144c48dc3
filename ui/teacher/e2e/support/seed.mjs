// Seeds the bank through the backend's own commands: a question of every type.
// A 40x30 PNG, red, for the hotspot and matching pictures.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAACgAAAAeAQMAAABkE86eAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABlBMVEXTLy////+Ks/bhAAAAAWJLR0QB/wIt3gAAAAd0SU1FB+oMDw8IO5QWSwIAAAAMSURBVAjXY2AYegAAALQAAV5xkL8AAAAldEVYdGRhdGU6Y3JlYXRlADIwMjYtMTItMTVUMTU6MDg6NTkrMDA6MDDczk62AAAAJXRFWHRkYXRlOm1vZGlmeQAyMDI2LTEyLTE1VDE1OjA4OjU5KzAwOjAwrZP2CgAAAABJRU5ErkJggg=='

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))

/** The options of one question per type; image references filled in by seedAllTypes. */
export function questionsOfEveryType(image) {
  return [
    ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: choices('Paris', 'Lyon', 'Nizza'), correct: ['c1'] }],
    ['mc_multi', 'Primzahlen', 'Welche Zahlen sind Primzahlen?', { choices: choices('2', '4', '7'), correct: ['c1', 'c3'] }],
    ['open', 'Meinung', 'Was hat dich heute überrascht?', { max_len: 300 }],
    ['poll', 'Lieblingsfarbe', 'Welche Farbe magst du?', { choices: choices('Rot', 'Blau') }],
    ['poll_multi', 'Sportarten', 'Welche Sportarten treibst du?', { choices: choices('Laufen', 'Schwimmen', 'Radfahren') }],
    ['numeric', 'Erdbeschleunigung', 'Wie groß ist $g$ auf der Erde?', { answer: 9.81, tolerance: 0.1, unit: 'm/s²' }],
    ['estimate', 'Einwohner', 'Wie viele Einwohner hat Berlin?', { unit: 'Mio.', reference: 3.7 }],
    ['order', 'Planeten', 'Ordne nach dem Abstand zur Sonne.', { items: choices('Merkur', 'Venus', 'Erde'), correct_order: ['c1', 'c2', 'c3'] }],
    [
      'matching',
      'Länder',
      'Ordne die Städte den Ländern zu.',
      {
        categories: choices('Frankreich', 'Italien'),
        items: [
          { id: 'c3', text_md: 'Paris', category: 'c1' },
          { id: 'c4', text_md: 'Rom', category: 'c2' },
        ],
      },
    ],
    ['cloze', 'Lückentext', 'Die Hauptstadt von Italien ist {{Rom|Roma~Mailand}}.', {}],
    ['scale', 'Zufriedenheit', 'Wie zufrieden bist du?', { min: 1, max: 5, label_min: 'gar nicht', label_max: 'sehr' }],
    ['wordcloud', 'Ein Wort', 'Beschreibe die Vorlesung mit einem Wort.', { max_words: 3, max_len: 30 }],
    ['hotspot', 'Bildklick', 'Klicke auf das Ziel.', { image, alt: 'Rotes Feld', regions: [{ x: 0.25, y: 0.25, w: 0.5, h: 0.5 }] }],
    ['ranking', 'Rangfolge', 'Was ist dir am wichtigsten?', { items: choices('Zeit', 'Geld', 'Ruhe') }],
    ['budget', 'Punkte', 'Verteile 100 Punkte.', { items: choices('Forschung', 'Lehre'), total: 100 }],
    ['ideas', 'Ideen', 'Welche Ideen hast du für das Projekt?', { max_ideas: 3, max_len: 140 }],
    ['grid', 'Raster', 'Ordne die Themen ein.', { items: choices('Mathe', 'Kunst'), x_min: 'leicht', x_max: 'schwer', y_min: 'langweilig', y_max: 'spannend' }],
    ['formula', 'Ableitung', 'Leite $x^2$ nach $x$ ab.', { answers: ['2*x'], variables: ['x'] }],
    ['info', 'Hinweis', 'Die Klausur ist am Freitag.', { url: 'https://example.org', ack: 'ok', ack_yes: 'Verstanden' }],
  ]
}

/** A topic with one question of each of the 19 types; returns { topicId, ids, image }. */
export async function seedAllTypes(host, topicName = 'Alle Typen') {
  const stored = await host.invoke('media_store', { dataBase64: PNG_BASE64, mime: 'image/png' })
  const image = typeof stored === 'string' ? (stored.startsWith('media/') ? stored : `media/${stored}`) : `media/${stored.name ?? stored.file ?? stored.ref}`
  const topicId = await host.invoke('topic_create', { parentId: null, name: topicName })
  const ids = {}
  for (const [qtype, title, body_md, options] of questionsOfEveryType(image)) {
    ids[qtype] = await host.invoke('question_create', {
      input: { topic_id: topicId, qtype, title, body_md, options_json: JSON.stringify(options), solution_md: `Lösung zu ${title}` },
    })
  }
  return { topicId, ids, image }
}
