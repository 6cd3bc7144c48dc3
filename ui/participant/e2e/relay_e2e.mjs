// The participant page end to end through the real relay process and the test host's relayed
// session: joining with the key of the link, a photo answer sealed into the relay's file store,
// a question picture and a handout through the file track, a reveal with its review entry, the
// broken link without a key, and the phone remote with its code.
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

async function startRelay() {
  const exe = process.env.ZV_RELAY_EXE
  if (!exe) throw new Error('ZV_RELAY_EXE must name the relay program')
  const dir = mkdtempSync(join(tmpdir(), 'zv-relay-'))
  const proc = spawn(exe, ['--listen', '127.0.0.1:0', '--data', dir], { stdio: ['ignore', 'pipe', 'inherit'] })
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
    await host.invoke('question_create', { input: { qtype: 'open', title: 'Foto', body_md: `Fotografieren Sie die Tafel. ![Tafel](${image})`, options_json: JSON.stringify({ upload: true, upload_types: ['png', 'jpg'] }) } }),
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
    await host.invoke('fern_stand', { stand: { session: true, titel: 'Foto', position: '1 / 1', haupt: 'Auflösen', hauptAus: false, vor: false, zurueck: false, aufloesen: true, offen: '', antworten: 1, teilnehmende: 2 } })
    await eventually(async () => (await page.locator('[data-test=remote-title]').innerText()) === 'Foto')
    assert.match(await page.locator('[data-test=remote-info]').innerText(), /1 \/ 1 · 1 von 2 haben geantwortet/)
    assert.equal(await page.locator('[data-test=remote-vor]').isDisabled(), true)
    await page.locator('[data-test=remote-aufloesen]').click()
    await eventually(async () => (await cockpit.events('fernbedienung://taste')).includes('aufloesen'))
    assert.equal(await page.locator('[data-test=remote-dot].on').count(), 1)
    await host.invoke('fern_code_neu')
    await page.locator('[data-test=remote-login]').waitFor({ timeout: 20000 })
    assert.match(await page.locator('[data-test=remote-error]').innerText(), /Zugang wurde beendet/)
    assert.equal(await page.evaluate((code) => sessionStorage.getItem(`zv-fernbedienung-${code}`), session.code), null)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })

})
