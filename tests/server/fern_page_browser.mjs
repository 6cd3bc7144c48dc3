// The remote page in Chromium against a real participant server: it logs in with the code,
// shows the stand, and a key press reaches the notifier. Arguments: host executable, ui/teacher
// folder (for its playwright-core).
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'
import { createInterface } from 'node:readline'

const [hostExe, teacherDir] = process.argv.slice(2)
const { chromium } = createRequire(resolve(teacherDir, 'package.json'))('playwright-core')

const host = spawn(hostExe, [], { stdio: ['pipe', 'pipe', 'inherit'] })
const queue = []
const waiting = []
createInterface({ input: host.stdout }).on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)))
const nextLine = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)))

const [, port, code] = (await nextLine()).split(' ')
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const page = await (await browser.newContext({ locale: 'de-DE' })).newPage()
  await page.goto(`http://127.0.0.1:${port}/fernbedienung`)
  assert.equal(await page.title(), 'ZentaVio · Fernbedienung')

  await page.fill('#code', '000000' === code ? '000001' : '000000')
  await page.click('#verbinden')
  await page.waitForFunction(() => document.getElementById('lerr').textContent !== '')
  assert.equal(await page.textContent('#lerr'), 'Der Code stimmt nicht oder gilt nicht mehr. Bei Bedarf im Cockpit einen neuen Code anzeigen.')

  await page.fill('#code', code)
  await page.click('#verbinden')
  await page.waitForFunction(() => document.getElementById('titel').textContent === 'Frage 3')
  assert.equal(await page.textContent('#info'), '3 / 7 · 4 von 12 haben geantwortet')
  assert.equal(await page.textContent('#haupt'), 'Schließen')
  assert.equal(await page.isDisabled('#aufloesen'), true)
  assert.equal(await page.isDisabled('#vor'), false)

  await page.click('#vor')
  assert.equal(await nextLine(), 'taste vor')
  console.log('remote page: login, stand and key press work')
} finally {
  await browser.close()
  host.stdin.end()
}
