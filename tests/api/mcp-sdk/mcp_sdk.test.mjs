// The tool server as an assistant sees it: `zentavio --mcp` started through the MCP SDK's stdio
// transport, reading through the test host's real API with a real key, over lessons that devices
// played on the participant server; and the port search, refusals and long texts against scripted
// peers. Binds the API ports and the participant ports.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js'
import { API_PORTS, scriptedPeer, seedLessons, startApiHost, textOf, toolServer } from './support.mjs'

const INSTRUCTIONS =
  'ZentaVio-Auswertungen (Sessions, Fragen, Antworten, Kennzahlen) über die lokale HTTP-Schnittstelle. Große Tabellen mit ' +
  'Eingrenzungen abrufen (kurs, thema, tage, session_id=letzte). Spaltennamen sind deutsch und im ZentaVio-Handbuch ' +
  'Abschnitt 8.12 und 10.9 beschrieben.'
const NO_KEY =
  'Kein Zugangsschlüssel: In ZentaVio unter Einstellungen → Lokale HTTP-Schnittstelle einen Schlüssel ausstellen und als ' +
  'Umgebungsvariable ZENTAVIO_SCHLUESSEL in der Konfiguration des Assistenten eintragen.'
const UNREACHABLE = 'Die HTTP-Schnittstelle ist nicht erreichbar. Läuft ZentaVio, und ist die Schnittstelle unter Einstellungen eingeschaltet? ('
const NOTE = '\n[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]\n'

const filter = (type, description) => ({ type, description })
const FILTERS = {
  von: filter('string', 'Ab Datum JJJJ-MM-TT, „heute“ oder „gestern“'),
  bis: filter('string', 'Bis Datum JJJJ-MM-TT, „heute“ oder „gestern“'),
  tage: filter('integer', 'Die letzten N Tage einschließlich heute'),
  kurs: filter('string', 'Kursname'),
  kurs_id: filter('integer', 'Kurs nach Kennung (Spalte kurs_id), bei mehrdeutigem Namen'),
  thema: filter('string', 'Themenname (samt Unterthemen)'),
  thema_id: filter('integer', 'Thema nach Kennung (Spalte thema_id)'),
  session_id: filter('string', 'Kennung einer Session, „letzte“ oder „heute“'),
}
const TOOLS = [
  { name: 'info', description: 'ZentaVio-Version, Ablauf des Zugangs und die verfügbaren Tabellen.', inputSchema: { type: 'object', properties: {} } },
  {
    name: 'sessions',
    description: 'Abgeschlossene Sessions als CSV: Kennung, Start, Ende, Kurs, Playlist, Beitrittsart, Teilnehmende, Fragen.',
    inputSchema: { type: 'object', properties: FILTERS },
  },
  {
    name: 'fragen',
    description: 'Fragen, die in den Antworten vorkommen, als CSV: Kennung, Titel, Fragetyp, Thema, Optionen, Lösung.',
    inputSchema: { type: 'object', properties: FILTERS },
  },
  {
    name: 'antworten',
    description:
      'Einzelantworten als CSV (eine Zeile je Antwort, mit Richtigkeit, Dauer, Wertung, Antwortgruppe, Konfidenz). Kann groß werden — mit session_id, kurs, thema oder tage eingrenzen.',
    inputSchema: { type: 'object', properties: FILTERS },
  },
  {
    name: 'kennzahlen',
    description:
      'Fertige Kennzahlen als CSV: fragen-kennzahlen (Schwierigkeit P, Trennschärfe, tote Distraktoren, Peer-Instruction-Runden), themen (Reifegrad, Abdeckung) oder bilanz (richtig von gewertet je Person und Session).',
    inputSchema: {
      type: 'object',
      properties: {
        tabelle: { type: 'string', enum: ['fragen-kennzahlen', 'themen', 'bilanz'] },
        von: { type: 'string' },
        bis: { type: 'string' },
        kurs: { type: 'string' },
        thema: { type: 'string' },
        tage: { type: 'integer' },
        kurs_id: { type: 'integer' },
        thema_id: { type: 'integer' },
        session_id: { type: 'string', description: 'Nur bei bilanz' },
      },
      required: ['tabelle'],
    },
  },
]

/** CSV text as rows of header names to cells (no quoted line breaks in these tables). */
function rows(csv) {
  const split = (line) => {
    const cells = []
    let cell = ''
    let quoted = false
    for (let i = 0; i < line.length; i++) {
      const c = line[i]
      if (quoted && c === '"' && line[i + 1] === '"') cell += c, i++
      else if (c === '"') quoted = !quoted
      else if (c === ',' && !quoted) cells.push(cell), (cell = '')
      else cell += c
    }
    return [...cells, cell]
  }
  const [head, ...lines] = csv.replace(/^\uFEFF/, '').split(/\r?\n/).filter(Boolean)
  const names = split(head)
  return lines.map((l) => Object.fromEntries(split(l).map((v, i) => [names[i], v])))
}

describe('the tool server through the SDK against the real API', () => {
  let api
  let mcp
  before(async () => {
    api = await startApiHost()
    await seedLessons(api.host)
    // No address: the tool server finds the API's port by itself, as an assistant's set-up has it.
    mcp = await toolServer({ ZENTAVIO_SCHLUESSEL: api.key })
  })
  after(async () => {
    await mcp?.close()
    await api?.stop()
  })

  test('initialize echoes the SDK version and announces tools only', () => {
    assert.equal(mcp.protocolVersion, LATEST_PROTOCOL_VERSION)
    assert.deepEqual(mcp.client.getServerVersion(), { name: 'zentavio', version: '1.22.0' })
    assert.deepEqual(mcp.client.getServerCapabilities(), { tools: {} })
    assert.equal(mcp.client.getInstructions(), INSTRUCTIONS)
  })

  test('ping and the five tools with their schemas', async () => {
    assert.deepEqual(await mcp.client.ping(), {})
    const { tools } = await mcp.client.listTools()
    assert.deepEqual(tools, TOOLS)
  })

  test('every tool reads through the API', async () => {
    const info = await mcp.client.callTool({ name: 'info' })
    assert.equal(info.isError, false)
    const doc = JSON.parse(textOf(info))
    assert.equal(doc.name, 'ZentaVio')
    assert.deepEqual(doc.tabellen, ['sessions', 'fragen', 'antworten', 'fragen-kennzahlen', 'themen', 'bilanz'])

    const sessions = rows(textOf(await mcp.client.callTool({ name: 'sessions' })))
    assert.deepEqual(sessions.map((s) => s.kurs).sort(), ['Mathe 1', 'Mathe 2'])
    const fragen = rows(textOf(await mcp.client.callTool({ name: 'fragen' })))
    assert.deepEqual(fragen.map((f) => f.titel), ['Hauptstadt'])
    const antworten = rows(textOf(await mcp.client.callTool({ name: 'antworten' })))
    assert.deepEqual(
      antworten.map((a) => `${a.kurs} ${a.antwort_roh} ${a.korrekt}`).sort(),
      ['Mathe 1 {"choice":"a"} 1', 'Mathe 1 {"choice":"a"} 1', 'Mathe 1 {"choice":"b"} 0', 'Mathe 2 {"choice":"b"} 0'],
    )
    for (const tabelle of ['fragen-kennzahlen', 'themen', 'bilanz']) {
      const r = await mcp.client.callTool({ name: 'kennzahlen', arguments: { tabelle } })
      assert.equal(r.isError, false, `${tabelle}: ${textOf(r)}`)
      assert.ok(rows(textOf(r)).length >= 1, `${tabelle}: ${textOf(r)}`)
    }
    const bilanz = rows(textOf(await mcp.client.callTool({ name: 'kennzahlen', arguments: { tabelle: 'bilanz', session_id: 'letzte' } })))
    assert.equal(bilanz.length, 1, 'the latest lesson had one device')
    assert.equal(mcp.errors.join(''), '', 'nothing on standard error')
  })

  test('filters reach the API as it reads them', async () => {
    // Mathe%201: the course name arrives whole, and only its lesson comes back.
    const course = rows(textOf(await mcp.client.callTool({ name: 'antworten', arguments: { kurs: 'Mathe 1', tage: 7, session_id: '  ' } })))
    assert.equal(course.length, 3)
    assert.ok(course.every((a) => a.kurs === 'Mathe 1'))
    // 7.0 is the number 7 on the wire; "7" is of the wrong type: left unsent, and the call answers.
    const r = rows(textOf(await mcp.client.callTool({ name: 'antworten', arguments: { kurs: 'Mathe 2', tage: 7.0 } })))
    assert.equal(r.length, 1)
    const loose = await mcp.client.callTool({ name: 'antworten', arguments: { kurs: 'Mathe 2', tage: '7' } })
    assert.equal(loose.isError, false)
    assert.equal(rows(textOf(loose)).length, 1)
    const refusals = [
      [{ name: 'antworten', arguments: { tage: -3 } }, /^ZentaVio meldet \(400\): tage/],
      [{ name: 'sessions', arguments: { kurs: 'Mathe 3' } }, /^ZentaVio meldet \(400\): .*Mathe 3/],
      [
        { name: 'kennzahlen', arguments: { tabelle: 'themen', session_id: '1' } },
        /^ZentaVio meldet \(400\): fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt session_id$/,
      ],
      [{ name: 'sessions', arguments: { session_id: '999' } }, /^ZentaVio meldet \(404\): Diese Session gibt es nicht$/],
    ]
    for (const [call, text] of refusals) {
      const r = await mcp.client.callTool(call)
      assert.equal(r.isError, true, JSON.stringify(call))
      assert.match(textOf(r), text)
    }
  })

  test('failures before any request come back as tool errors', async () => {
    const cases = [
      [{ name: 'Sessions' }, 'Unbekanntes Werkzeug: Sessions'],
      [{ name: '' }, 'Unbekanntes Werkzeug: '],
      [{ name: 'kennzahlen', arguments: { tabelle: 'Themen' } }, 'tabelle: fragen-kennzahlen, themen oder bilanz'],
      [{ name: 'kennzahlen' }, 'tabelle: fragen-kennzahlen, themen oder bilanz'],
    ]
    for (const [call, text] of cases) assert.deepEqual(await mcp.client.callTool(call), { content: [{ type: 'text', text }], isError: true })
  })

  test('a key issued anew replaces the one the assistant holds', async () => {
    const { schluessel } = await api.host.invoke('api_schluessel_neu', { tage: 1 })
    assert.deepEqual(await mcp.client.callTool({ name: 'info' }), {
      content: [{ type: 'text', text: 'ZentaVio meldet (401): Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)' }],
      isError: true,
    })
    const renewed = await toolServer({ ZENTAVIO_SCHLUESSEL: schluessel })
    try {
      assert.equal((await renewed.client.callTool({ name: 'info' })).isError, false)
    } finally {
      await renewed.close()
    }
  })
})

describe('the tool server through the SDK against scripted peers', () => {
  test('without a key nothing is sent, whatever the tool', async () => {
    const peer = await scriptedPeer(0, () => ({ status: 200, body: '{}' }))
    try {
      for (const key of [undefined, '', ' \t ']) {
        const mcp = await toolServer({ ZENTAVIO_SCHLUESSEL: key, ZENTAVIO_ADRESSE: peer.base })
        for (const name of ['info', 'gibtsnicht']) {
          assert.deepEqual(await mcp.client.callTool({ name }), { content: [{ type: 'text', text: NO_KEY }], isError: true })
        }
        await mcp.close()
      }
      assert.deepEqual(peer.requests, [])
    } finally {
      await peer.close()
    }
  })

  test('the address from the environment loses its trailing slashes and is the only one tried', async () => {
    const peer = await scriptedPeer(0, () => ({ status: 200, type: 'text/csv', body: 'a\n1\n' }))
    const mcp = await toolServer({ ZENTAVIO_SCHLUESSEL: ' zv_k ', ZENTAVIO_ADRESSE: `${peer.base}//` })
    try {
      const r = await mcp.client.callTool({ name: 'sessions', arguments: { kurs: 'Mathe 1', tage: 7, session_id: '  ' } })
      assert.equal(textOf(r), 'a\n1\n')
      assert.equal(peer.requests.length, 1)
      assert.equal(peer.requests[0].url, '/api/v1/sessions?kurs=Mathe%201&tage=7&format=csv')
      assert.equal(peer.requests[0].headers.authorization, 'Bearer zv_k')
    } finally {
      await mcp.close()
      await peer.close()
    }
    const empty = await toolServer({ ZENTAVIO_SCHLUESSEL: 'k', ZENTAVIO_ADRESSE: '' })
    const text = textOf(await empty.client.callTool({ name: 'info' }))
    await empty.close()
    assert.ok(text.startsWith(`${UNREACHABLE}: `), text)
  })

  test('the default ports are tried in turn', async () => {
    const cases = [
      {
        what: '404 without JSON on every port: the last base is named',
        peers: API_PORTS.map((p) => [p, { status: 404, type: 'text/plain', body: 'nicht da' }]),
        text: `${UNREACHABLE}http://127.0.0.1:8719/api/v1: HTTP 404)`,
        asked: API_PORTS,
      },
      {
        what: 'a refusal with a message on 8716, nothing listening elsewhere',
        peers: [[8716, { status: 401, body: JSON.stringify({ error: 'unauthorized', message: 'Der Zugangsschlüssel ist abgelaufen' }) }]],
        text: 'ZentaVio meldet (401): Der Zugangsschlüssel ist abgelaufen',
        asked: [8716],
      },
      {
        what: 'the first refusal with a message is the one reported',
        peers: [
          [8716, { status: 400, body: JSON.stringify({ message: 'zuerst' }) }],
          [8717, { status: 500, body: JSON.stringify({ message: 'danach' }) }],
        ],
        text: 'ZentaVio meldet (400): zuerst',
        asked: [8716, 8717],
      },
      {
        what: 'refusals do not end the search, the first success does',
        peers: [
          [8716, { status: 204 }],
          [8717, { status: 500, type: 'text/plain', body: 'kaputt' }],
          [8718, { status: 200, type: 'text/csv', body: 'x\n' }],
          [8719, { status: 200, type: 'text/csv', body: 'y\n' }],
        ],
        text: 'x\n',
        asked: [8716, 8717, 8718],
      },
    ]
    for (const c of cases) {
      const peers = []
      for (const [port, answer] of c.peers) peers.push(await scriptedPeer(port, () => answer))
      const mcp = await toolServer({ ZENTAVIO_SCHLUESSEL: 'k' })
      try {
        assert.equal(textOf(await mcp.client.callTool({ name: 'sessions' })), c.text, c.what)
        assert.deepEqual(peers.filter((p) => p.requests.length === 1).map((p) => p.port), c.asked, c.what)
      } finally {
        await mcp.close()
        for (const p of peers) await p.close()
      }
    }
  })

  test('long texts reach the assistant cut at a line boundary, counted in characters', async () => {
    const line = 'ä'.repeat(99) + '\n' // 100 characters, 199 bytes
    const cases = [
      { body: line.repeat(2000), text: line.repeat(2000) },
      { body: line.repeat(2000) + 'ü', text: line.repeat(2000) + NOTE },
      { body: line.repeat(1999) + 'ö'.repeat(300), text: line.repeat(1999) + NOTE },
      { body: 'ß'.repeat(300000), text: 'ß'.repeat(200000) + NOTE },
    ]
    let body
    const peer = await scriptedPeer(0, () => ({ status: 200, type: 'text/csv; charset=utf-8', body }))
    const mcp = await toolServer({ ZENTAVIO_SCHLUESSEL: 'k', ZENTAVIO_ADRESSE: peer.base })
    try {
      for (const c of cases) {
        body = c.body
        const r = await mcp.client.callTool({ name: 'antworten' })
        assert.equal(r.isError, false)
        assert.ok(textOf(r) === c.text, `${[...textOf(r)].length} characters, expected ${[...c.text].length}`)
      }
    } finally {
      await mcp.close()
      await peer.close()
    }
  })
})
