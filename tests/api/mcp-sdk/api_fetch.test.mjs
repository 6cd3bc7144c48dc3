// The HTTP API's routes as a page of another origin reaches them: fetch with an Origin header
// against the test host's real API, preflights included, and the teacher's one-time browser view
// through the address the host hands to the browser. Binds the API ports.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { eventually, startApiHost } from './support.mjs'

const ORIGIN = 'http://tool.example'

const ADDRESS = { error: 'not_found', message: 'Unbekannte Adresse; siehe /api/v1' }
const TABLE = { error: 'not_found', message: 'Unbekannte Tabelle; es gibt sessions, fragen, antworten, fragen-kennzahlen, themen und bilanz' }
const PERIOD = {
  error: 'bad_request',
  message: 'fragen-kennzahlen und themen rechnen über einen Zeitraum: von, bis, tage, kurs oder thema statt session_id',
}
const FORMAT = { error: 'bad_request', message: 'format: json oder csv' }
const NO_KEY = { error: 'unauthorized', message: 'Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)' }
const ONE_TIME = {
  error: 'unauthorized',
  message: 'Der Einmal-Zugang ist abgelaufen oder schon benutzt — in ZentaVio erneut „Im Browser ansehen“ wählen',
}

/** Whether every object in the value lists its members in ascending order of their names. */
function sorted(value) {
  if (Array.isArray(value)) return value.every(sorted)
  if (value === null || typeof value !== 'object') return true
  const names = Object.keys(value)
  return names.every((n, i) => i === 0 || names[i - 1] < n) && Object.values(value).every(sorted)
}

describe('the API from a browser-like client', () => {
  let api
  // A request as a page of another origin sends it; `key` adds the bearer header.
  const call = (path, { key, method = 'GET', headers = {} } = {}) =>
    fetch(`http://127.0.0.1:${api.port}${path}`, {
      method,
      headers: { Origin: ORIGIN, ...(key ? { Authorization: `Bearer ${key}` } : {}), ...headers },
      redirect: 'manual',
    })
  const count = async () => (await api.host.invoke('api_status')).abrufe

  before(async () => {
    api = await startApiHost()
    await api.host.invoke('topic_create', { parentId: null, name: 'Bruchrechnen' })
  })
  after(async () => api?.stop())

  test('preflights need no key and count nothing', async () => {
    const counted = await count()
    for (const path of ['/api/v1/antworten', '/api/v1', '/irgendwo']) {
      const r = await call(path, {
        method: 'OPTIONS',
        headers: { 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
      })
      assert.equal(r.status, 204, path)
      assert.equal(await r.text(), '')
      assert.equal(r.headers.get('access-control-allow-origin'), '*')
      assert.equal(r.headers.get('access-control-allow-methods'), 'GET, HEAD, OPTIONS')
      assert.equal(r.headers.get('access-control-allow-headers'), 'authorization')
      assert.equal(r.headers.get('access-control-max-age'), '600')
    }
    assert.equal(await count(), counted)
  })

  test('routes answer with status, type and body', async () => {
    const key = api.key
    const json = 'application/json'
    const table = 'application/json; charset=utf-8'
    const cases = [
      ['/gibt/es/nicht', null, 404, json, ADDRESS],
      ['/api/v1/sessions/', key, 404, json, ADDRESS],
      ['/api/v1/Sessions', key, 404, json, TABLE],
      ['/api/v1/gibtsnicht', null, 401, json, NO_KEY],
      ['/api/v1/themen?format=xml', 'zv_falsch', 401, json, NO_KEY],
      ['/api/v1/themen?session_id=', key, 400, json, PERIOD],
      ['/api/v1/fragen-kennzahlen?session=3', key, 400, json, PERIOD],
      ['/api/v1/fragen_kennzahlen?session=3', key, 400, json, PERIOD],
      ['/api/v1/sessions?format=CSV', key, 400, json, FORMAT],
      ['/api/v1/sessions?format=xml', key, 400, json, FORMAT],
      ['/api/v1/sessions?format=', key, 400, json, FORMAT],
      ['/api/v1/sessions?session_id=999', key, 404, json, { error: 'not_found', message: 'Diese Session gibt es nicht' }],
      ['/api/v1/sessions', key, 200, table, []],
      ['/api/v1/sessions?format=json', key, 200, table, []],
      ['/api/v1/bilanz?session_id=letzte', key, 200, table, []],
      ['/api/v1/themen?format=csv', key, 200, 'text/csv; charset=utf-8', null],
    ]
    for (const [path, k, status, type, body] of cases) {
      const r = await call(path, { key: k })
      const text = await r.text()
      assert.equal(r.status, status, `${path}: ${text}`)
      assert.equal(r.headers.get('content-type'), type, path)
      assert.equal(r.headers.get('access-control-allow-origin'), '*', path)
      assert.equal(r.headers.get('cache-control'), 'no-store', path)
      assert.equal(r.headers.get('www-authenticate'), status === 401 ? 'Bearer' : null, path)
      assert.equal(r.headers.get('content-disposition'), null, path)
      if (body !== null) assert.equal(text, JSON.stringify(body), path)
    }
    const csv = await (await call('/api/v1/themen?format=csv', { key })).text()
    assert.match(csv, /Bruchrechnen/)
  })

  test('the info document is the same on both bases, members in order', async () => {
    const a = await call('/api/v1', { key: api.key })
    const b = await call('/api/v1/', { key: api.key })
    assert.equal(a.headers.get('content-type'), 'application/json')
    const text = await a.text()
    assert.equal(text, await b.text())
    const doc = JSON.parse(text)
    assert.deepEqual(Object.keys(doc), ['anonymisiert', 'api', 'gueltig_bis_unix', 'name', 'parameter', 'tabellen', 'version'])
    assert.equal(text, JSON.stringify(doc), 'compact')
    assert.equal(doc.gueltig_bis_unix, (await api.host.invoke('api_status')).gueltig_bis)
  })

  test('HEAD counts one access and sends the GET headers without a body', async () => {
    const get = await call('/api/v1/sessions', { key: api.key })
    const body = await get.text()
    const counted = await count()
    const head = await call('/api/v1/sessions', { key: api.key, method: 'HEAD' })
    assert.equal(head.status, 200)
    assert.equal(await head.text(), '')
    assert.equal(head.headers.get('content-type'), get.headers.get('content-type'))
    assert.equal(head.headers.get('content-length'), String(Buffer.byteLength(body)))
    assert.equal(await count(), counted + 1)
  })

  test('the one-time view: once, pretty, and HEAD uses it up', async () => {
    const probe = async () => {
      const known = api.opened().length
      assert.equal(await api.host.invoke('api_probe_oeffnen'), null)
      const address = await eventually(() => api.opened()[known])
      assert.match(address, new RegExp(`^http://127\\.0\\.0\\.1:${api.port}/api/v1/antworten\\?session_id=letzte&probe=[A-Za-z0-9_-]{43}$`))
      return new URL(address).searchParams.get('probe')
    }
    // The browser opens the address it was handed: no key, the table of the latest lesson.
    let once = await probe()
    const first = await call(`/api/v1/antworten?session_id=letzte&probe=${once}`)
    assert.equal(first.status, 200)
    assert.equal(first.headers.get('access-control-allow-origin'), '*')
    assert.equal(await first.text(), '[]')
    const again = await call(`/api/v1/antworten?session_id=letzte&probe=${once}`)
    assert.equal(again.status, 401)
    assert.equal(await again.text(), JSON.stringify(ONE_TIME))

    // Pretty for the browser, compact for tools: the same rows.
    once = await probe()
    const pretty = await (await call(`/api/v1/themen?probe=${once}`)).text()
    const compact = await (await call('/api/v1/themen', { key: api.key })).text()
    const rows = JSON.parse(pretty)
    assert.ok(rows.length >= 1, pretty)
    assert.equal(pretty, JSON.stringify(rows, null, 2))
    assert.ok(sorted(rows))
    assert.deepEqual(JSON.parse(compact), rows)
    assert.equal(compact, JSON.stringify(rows))

    // A valid key does not help while "probe" is present.
    once = await probe()
    const head = await call(`/api/v1/sessions?probe=${once}`, { method: 'HEAD' })
    assert.equal(head.status, 200)
    const used = await call(`/api/v1/sessions?probe=${once}`, { key: api.key })
    assert.equal(used.status, 401)
    assert.equal(await used.text(), JSON.stringify(ONE_TIME))
  })

  test('other methods get a clear answer and the server keeps serving', async () => {
    for (const method of ['POST', 'PUT', 'DELETE', 'PATCH']) {
      const r = await call('/api/v1/sessions', { key: api.key, method })
      assert.equal(r.status, 405, method)
      assert.equal(r.headers.get('access-control-allow-origin'), '*')
      assert.equal((await r.json()).error, 'method_not_allowed')
    }
    assert.equal((await call('/api/v1', { key: api.key })).status, 200)
  })
})
