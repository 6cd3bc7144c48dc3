// The participant page end to end through the real relay process and the test host's relayed
// session: joining with the key of the link, a photo answer sealed into the relay's file store,
// a question picture and a handout through the file track, a reveal with its review entry, the
// broken link without a key, the phone remote with its code, the remote logins limited only for
// all connections together, and the remote page waiting on a full room.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { after, before, describe, it } from 'node:test'
import { devices } from 'playwright-core'
import { PNG_BASE64 } from '../../teacher/e2e/support/seed.mjs'
import { eventPage, eventually, launchBrowser, screenshot, startHost, storeImage } from './support/session.mjs'

const ROOM_LIMIT = 8

async function startRelay() {
  const exe = process.env.ZV_RELAY_EXE
  if (!exe) throw new Error('ZV_RELAY_EXE must name the relay program')
  const dir = mkdtempSync(join(tmpdir(), 'zv-relay-'))
  // A small room, which the checks below fill on purpose.
  const proc = spawn(exe, ['--listen', '127.0.0.1:0', '--data', dir, '--room-limit', String(ROOM_LIMIT)], { stdio: ['ignore', 'pipe', 'inherit'] })
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('relay did not start')), 15000)
    proc.once('exit', (code) => reject(new Error(`relay ended with ${code}`)))
    createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer)
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line)
      m ? resolve(m[1]) : reject(new Error(`unexpected first line: ${line}`))
    })
  })
  return {
    url,
    async stop() {
      if (proc.exitCode === null) {
        const ended = new Promise((r) => proc.once('exit', r))
        proc.kill('SIGTERM')
        await ended
      }
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

/**
 * Bare relay connections run inside a page (its WebSocket and WebCrypto), as any script on a
 * phone could open them: `open` says hello to the room, `send` seals a message with the session
 * key, `replies` lists the opened messages of one type a connection received.
 */
async function rawRelay(browser) {
  const page = await browser.newPage()
  // A page of the relay's own origin (a secure context on 127.0.0.1) that opens no socket: the join
  // page without its key.
  await page.goto(`${relay.url}/j/${session.code}`)
  await page.evaluate(() => {
    const decode = (t) => Uint8Array.from(atob(t.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (t.length % 4)) % 4)), (c) => c.charCodeAt(0))
    const encode = (b) =>
      btoa(String.fromCharCode(...b))
        .replace(/\+/g, '-')
        .replace(/\//g, '_')
        .replace(/=+$/, '')
    const conns = []
    window.__relay = {
      async open(room, keyText) {
        const key = await crypto.subtle.importKey('raw', decode(keyText), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt'])
        const ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/relay')
        const c = { ws, key, inbox: [], greeting: null }
        ws.onmessage = async (e) => {
          const f = JSON.parse(e.data)
          if (f.t === 'hello_ok' || f.t === 'error') c.greeting ??= f.t === 'error' ? f.d.code : 'ok'
          if (f.t !== 'msg') return
          const sealed = decode(f.d.payload)
          try {
            const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.subarray(0, 12) }, key, sealed.subarray(12))
            c.inbox.push(JSON.parse(new TextDecoder().decode(plain)))
          } catch {
            /* not sealed with this key */
          }
        }
        await new Promise((resolve, reject) => {
          ws.onopen = resolve
          ws.onerror = reject
        })
        ws.send(JSON.stringify({ v: 2, t: 'hello', d: { role: 'participant', room, c: `raw-${conns.length}` } }))
        while (!c.greeting) await new Promise((r) => setTimeout(r, 10))
        conns.push(c)
        return { id: conns.length - 1, greeting: c.greeting }
      },
      async send(id, t, d) {
        const c = conns[id]
        // Stamped as the page stamps it: the host's clock (the same machine's) in the first six bytes.
        const iv = crypto.getRandomValues(new Uint8Array(12))
        for (let i = 5, ms = Date.now(); i >= 0; i--, ms = Math.floor(ms / 256)) iv[i] = ms % 256
        const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, c.key, new TextEncoder().encode(JSON.stringify({ v: 2, t, d }))))
        const out = new Uint8Array(12 + ct.length)
        out.set(iv)
        out.set(ct, 12)
        c.ws.send(JSON.stringify({ v: 2, t: 'msg', d: { payload: encode(out) } }))
      },
      replies: (id, t) => conns[id].inbox.filter((m) => m.t === t).map((m) => m.d ?? {}),
      // Sends one message and waits for the next reply of type `t`: its data, or null after `ms`.
      async ask(id, t, d, reply, ms) {
        const seen = window.__relay.replies(id, reply).length
        await window.__relay.send(id, t, d)
        for (const end = performance.now() + ms; performance.now() < end;) {
          const got = window.__relay.replies(id, reply)[seen]
          if (got) return got
          await new Promise((r) => setTimeout(r, 5))
        }
        return null
      },
      close: (id) =>
        new Promise((resolve) => {
          const ws = conns[id].ws
          if (ws.readyState > 1) return resolve()
          ws.onclose = resolve
          ws.close()
        }),
    }
  })
  const keyText = new URL(session.join_url).hash.replace('#k=', '')
  return {
    page,
    // Says hello to the room; the connection's id, or the relay's refusal code.
    open: async () => {
      const { id, greeting } = await page.evaluate(([room, key]) => window.__relay.open(room, key), [session.code, keyText])
      return greeting === 'ok' ? id : greeting
    },
    ask: (id, t, d, reply, ms) => page.evaluate(([...args]) => window.__relay.ask(...args), [id, t, d, reply, ms]),
    send: (id, t, d) => page.evaluate(([i, tag, data]) => window.__relay.send(i, tag, data), [id, t, d]),
    replies: (id, t) => page.evaluate(([i, tag]) => window.__relay.replies(i, tag), [id, t]),
    close: (id) => page.evaluate((i) => window.__relay.close(i), id),
  }
}

/** A phone whose sockets are counted in window.__sockets. */
async function relayPhone(browser, url) {
  const context = await browser.newContext({ ...devices['Pixel 5'], locale: 'de-DE', acceptDownloads: true })
  await context.addInitScript(() => {
    window.__sockets = []
    const Native = window.WebSocket
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args)
        window.__sockets.push(String(args[0]))
      }
    }
  })
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.goto(url)
  return page
}

let browser, relay, host, cockpit, session
before(async () => {
  browser = await launchBrowser()
  relay = await startRelay()
  host = await startHost()
  const image = await storeImage(host)
  const questionIds = [
    await host.invoke('question_create', {
      input: {
        qtype: 'open',
        title: 'Foto',
        body_md: `Fotografieren Sie die Tafel. ![Tafel](${image})`,
        options_json: JSON.stringify({ upload: true, upload_types: ['png', 'jpg'] }),
      },
    }),
  ]
  const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
  await host.invoke('playlist_add_questions', { playlistId, questionIds })
  session = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds, playlistId, relayUrl: relay.url, allowReview: true })
  cockpit = await eventPage(browser, host)
})
after(async () => {
  await browser?.close()
  await host?.stop()
  await relay?.stop()
})

describe('a phone through the relay', () => {
  it('joins, answers with a photo, gets a handout, and sees the reveal and its review entry', async () => {
    assert.match(session.join_url, new RegExp(`^${relay.url}/j/${session.code}#k=[A-Za-z0-9_-]{43}$`))
    const page = await relayPhone(browser, session.join_url)
    await page.locator('[data-test=status].on').waitFor({ timeout: 20000 })
    assert.ok((await page.evaluate(() => window.__sockets)).every((u) => u.endsWith('/relay')))
    await host.invoke('session_open_question', { sqId: 1 })
    await page.locator('[data-test=question]').waitFor()

    // The question's picture comes sealed through the file track as an object URL.
    const picture = page.locator('[data-test=body] img')
    await eventually(async () => (await picture.getAttribute('src'))?.startsWith('blob:'))
    await eventually(() => picture.evaluate((img) => img.complete && img.naturalWidth > 0))

    // A photo: sealed PUT into the relay's store, fetched by the host, acknowledged.
    await page.locator('[data-test=upload-input]').setInputFiles({ name: 'tafel.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
    await page.fill('[data-test=open-text]', 'Siehe Foto')
    await page.locator('[data-test=send]').click()
    await page.locator('[data-test=sent]').waitFor()
    await eventually(() => page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_pending_${code}`) ?? '{}'), session.code).then((p) => !p[1]), 30000)
    const arrived = await eventually(async () => (await cockpit.events('session://answer_in')).find((a) => a.sq_id === 1), 30000)
    assert.equal(arrived.payload.text, 'Siehe Foto')
    assert.equal(await page.locator('[data-test=rejected]').count(), 0)

    // A handout through the file track, opened by its own dialog and downloaded.
    const handout = Buffer.from('%PDF-1.4 Blatt\n')
    const entry = await host.invoke('handout_add_bytes', { name: 'Blatt.pdf', dataBase64: handout.toString('base64') })
    await host.invoke('session_send_files', { files: [entry], text: 'Zum Nachlesen', groups: [], clients: [] })
    await page.getByRole('dialog', { name: 'Dateien' }).waitFor({ timeout: 20000 })
    const download = page.waitForEvent('download')
    await eventually(async () => {
      await page.locator('[data-test=files-download]').click()
      return (await page.locator('[data-test=files-failed]').count()) === 0
    })
    const file = await download
    assert.equal(file.suggestedFilename(), 'Blatt.pdf')
    assert.deepEqual(readFileSync(await file.path()), handout)
    await page.getByRole('dialog', { name: 'Dateien' }).getByRole('button', { name: 'Schließen' }).click()

    // The reveal: the chart of the host and the review entry.
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    await page.locator('[data-test=reveal]').waitFor()
    assert.match(await page.locator('[data-test=reveal]').innerText(), /Siehe Foto/)
    await page.locator('[data-test=review-bar]').click()
    assert.equal(await page.locator('[data-test=review-entry]').count(), 1)
    assert.match(await page.locator('[data-test=review-entry]').innerText(), /Foto[\s\S]*Siehe Foto/)
    await screenshot(page, 'relay-review')

    // A pause reaches the phone through the relay, and a phone that comes back finds it again.
    await host.invoke('session_pause', { paused: true, talk: false })
    await page.locator('[data-test=pause-banner]').waitFor({ timeout: 20000 })
    assert.match(await page.locator('[data-test=pause-banner]').innerText(), /Pause\s+Die Lehrperson hat die Stunde angehalten/)
    await page.reload()
    await page.locator('[data-test=status].on').waitFor({ timeout: 20000 })
    await page.locator('[data-test=pause-banner]').waitFor({ timeout: 20000 })
    await screenshot(page, 'relay-pause')
    await host.invoke('session_pause', { paused: false, talk: false })
    await page.locator('[data-test=pause-banner]').waitFor({ state: 'detached', timeout: 20000 })
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })

  it('shows the broken link without the key and opens no socket', async () => {
    const page = await relayPhone(browser, `${relay.url}/j/${session.code}`)
    await page.locator('[data-test=link-broken]').waitFor()
    await new Promise((r) => setTimeout(r, 500))
    assert.deepEqual(await page.evaluate(() => window.__sockets), [])
    await page.context().close()
  })
})

describe('the phone remote through the relay', () => {
  it('logs in with the code, shows the stand, sends keys, and is logged out by a new code', async () => {
    const offer = await host.invoke('fern_code_neu')
    assert.equal(offer.weg, 'relay')
    assert.equal(offer.url, `${session.join_url}&fb=1`)
    const page = await relayPhone(browser, offer.url)
    await page.locator('[data-test=remote-login]').waitFor()
    assert.match(await page.title(), /ZentaVio · Fernbedienung/)
    await page.fill('[data-test=remote-code]', offer.code)
    await page.locator('[data-test=remote-connect]').click()
    await page.locator('[data-test=remote-controls]').waitFor({ timeout: 20000 })
    await host.invoke('fern_stand', {
      stand: {
        session: true,
        titel: 'Foto',
        position: '1 / 1',
        haupt: 'Auflösen',
        hauptAus: false,
        vor: false,
        zurueck: false,
        aufloesen: true,
        offen: '',
        antworten: 1,
        teilnehmende: 2,
      },
    })
    await eventually(async () => (await page.locator('[data-test=remote-title]').innerText()) === 'Foto')
    assert.match(await page.locator('[data-test=remote-info]').innerText(), /1 \/ 1 · 1 von 2 haben geantwortet/)
    assert.equal(await page.locator('[data-test=remote-vor]').isDisabled(), true)
    await page.locator('[data-test=remote-aufloesen]').click()
    await eventually(async () => (await cockpit.events('fernbedienung://taste')).includes('aufloesen'))
    assert.equal(await page.locator('[data-test=remote-dot].on').count(), 1)
    // The remote never joins: its login holds its connection past the relay's hello timeout. For
    // two minutes and more, each new stand reaches the page and each key the cockpit.
    const until = Date.now() + 130_000
    for (let round = 0; Date.now() < until; round++) {
      await host.invoke('fern_stand', {
        stand: {
          session: true,
          titel: `Frage ${round}`,
          position: '1 / 1',
          haupt: 'Auflösen',
          hauptAus: false,
          vor: true,
          zurueck: false,
          aufloesen: true,
          offen: '',
          antworten: round,
          teilnehmende: 2,
        },
      })
      await eventually(async () => (await page.locator('[data-test=remote-title]').innerText()) === `Frage ${round}`)
      const before = (await cockpit.events('fernbedienung://taste')).length
      await page.locator('[data-test=remote-vor]').click()
      await eventually(async () => (await cockpit.events('fernbedienung://taste')).length > before)
      await new Promise((r) => setTimeout(r, 10_000))
    }
    assert.equal(await page.locator('[data-test=remote-controls]').count(), 1, 'the remote was dropped')
    await host.invoke('fern_code_neu')
    await page.locator('[data-test=remote-login]').waitFor({ timeout: 20000 })
    assert.match(await page.locator('[data-test=remote-error]').innerText(), /Zugang wurde beendet/)
    assert.equal(await page.evaluate((code) => sessionStorage.getItem(`zv-fernbedienung-${code}`), session.code), null)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
})

describe('remote logins through the relay', () => {
  // A pupil guessing from the teacher's own address never keeps the right code out: every guess is
  // answered, the fifth wrong one replaces the code by a long one that the cockpit shows, and the
  // teacher's phone logs in with that at its first try.
  it('answers every guess and lets the code the cockpit shows in at once', async () => {
    const raw = await rawRelay(browser)
    const { code } = await host.invoke('fern_code_neu')
    const wrong = code === '000000' ? '000001' : '000000'
    const attempt = (id, digits, ms = 5000) => raw.ask(id, 'fern_anmelden', { code: digits, caps: ['nonce_time'] }, 'fern_zugang', ms)
    const open = async () => {
      const id = await raw.open()
      assert.equal(typeof id, 'number', `refused: ${id}`)
      return id
    }
    const pupil = await open()
    const answers = []
    for (let i = 0; i < 8; i++) answers.push((await attempt(pupil, wrong))?.fehler)
    assert.deepEqual(answers, Array(8).fill('falsch'))
    const shown = (await host.invoke('fern_status')).code
    assert.match(shown, /^\d{10}$/, 'the cockpit shows the long code')
    const teacher = await open()
    const granted = await attempt(teacher, shown)
    assert.equal(granted?.ok, true)
    assert.equal(typeof granted.token, 'string')
    for (const id of [pupil, teacher]) await raw.close(id)
    await raw.page.close()
  })
})

describe('the phone remote on a full room', () => {
  it('says the room is full and tries again every 15 s without jitter until there is room', async () => {
    const raw = await rawRelay(browser)
    const fillers = []
    for (let i = 0; i <= ROOM_LIMIT; i++) {
      const id = await raw.open()
      if (id === 'room_full') break
      // Only a browser whose join the host accepted holds a place: once its state comes back, the
      // relay has heard so.
      assert.ok(
        await raw.ask(id, 'join', { client_id: `filler-${i}`, session_code: session.code, caps: ['app_1_17', 'nonce_time'] }, 'state', 5000),
        'the host lets the filler join',
      )
      fillers.push(id)
    }
    assert.ok(fillers.length > 0 && fillers.length <= ROOM_LIMIT, `${fillers.length} connections filled the room`)
    const offer = await host.invoke('fern_code_neu')
    const context = await browser.newContext({ ...devices['Pixel 5'], locale: 'de-DE' })
    await context.addInitScript(() => {
      window.__opened = []
      window.__closed = []
      const Native = window.WebSocket
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args)
          window.__opened.push(performance.now())
          this.addEventListener('close', () => window.__closed.push(performance.now()))
        }
      }
    })
    const page = await context.newPage()
    page.errors = []
    page.on('pageerror', (e) => page.errors.push(String(e)))
    await page.goto(offer.url)
    const status = page.locator('[data-test=remote-status]')
    await eventually(async () => /voll besetzt/.test((await status.textContent()) ?? ''), 20000)
    const times = () => page.evaluate(() => ({ opened: window.__opened, closed: window.__closed }))
    // Two refusals more, each retried 15 s after the socket closed.
    await eventually(async () => (await times()).opened.length >= 3, 40000)
    const { opened, closed } = await times()
    for (const i of [0, 1]) {
      const wait = opened[i + 1] - closed[i]
      assert.ok(wait >= 14990 && wait < 15400, `retry ${i + 1} after ${wait} ms`)
    }
    assert.match((await status.textContent()) ?? '', /voll besetzt/)
    // A place comes free: the next attempt gets in, and the code logs the remote in.
    await raw.close(fillers.pop())
    await status.waitFor({ state: 'detached', timeout: 20000 })
    await page.fill('[data-test=remote-code]', offer.code)
    await page.locator('[data-test=remote-connect]').click()
    await page.locator('[data-test=remote-controls]').waitFor({ timeout: 20000 })
    assert.deepEqual(page.errors, [])
    for (const id of fillers) await raw.close(id)
    await raw.page.close()
    await context.close()
  })
})
