// Web Crypto in Chromium, on the relay's own origin, opens what the C++ side sealed and the C++
// side opens what the browser sealed. Arguments: relay executable, seal helper, ui/teacher folder
// (for its playwright-core).
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'

const [relayExe, helperExe, teacherDir] = process.argv.slice(2)
const { chromium } = createRequire(resolve(teacherDir, 'package.json'))('playwright-core')

function lines(proc) {
  const queue = []
  const waiting = []
  createInterface({ input: proc.stdout }).on('line', (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)))
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)))
}

const data = mkdtempSync(join(tmpdir(), 'zv-relay-web-'))
const relay = spawn(relayExe, ['--listen', '127.0.0.1:0', '--data', data], { stdio: ['ignore', 'pipe', 'inherit'] })
const relayLine = await lines(relay)()
const base = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(relayLine)[1]
const helper = spawn(helperExe, [], { stdio: ['pipe', 'pipe', 'inherit'] })
const nextHelperLine = lines(helper)
const ask = (line) => {
  helper.stdin.write(line + '\n')
  return nextHelperLine()
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const key = randomBytes(32).toString('base64url')
  const page = await browser.newPage()
  await page.goto(`${base}/j/WEB1#k=${key}`)
  assert.equal(await page.title(), 'ZentaVio')

  // The participant client's form: URL-safe base64 without padding of IV || ciphertext || tag.
  const browserSide = async ({ keyText, op, arg }) => {
    const fromB64 = (t) => Uint8Array.from(atob(t.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0))
    const toB64 = (b) => btoa(String.fromCharCode(...b)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
    const k = await crypto.subtle.importKey('raw', fromB64(keyText), 'AES-GCM', false, ['encrypt', 'decrypt'])
    if (op === 'seal') {
      const iv = crypto.getRandomValues(new Uint8Array(12))
      const c = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, k, new TextEncoder().encode(arg)))
      const all = new Uint8Array(12 + c.length)
      all.set(iv)
      all.set(c, 12)
      return toB64(all)
    }
    const all = fromB64(arg)
    try {
      const p = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: all.slice(0, 12) }, k, all.slice(12))
      return new TextDecoder().decode(p)
    } catch {
      return '!'
    }
  }

  const texts = ['', '{"v":2,"t":"join","d":{"name":"Jörg"}}', 'Grüße ✓ '.repeat(500)]
  for (const text of texts) {
    const sealedByCpp = await ask(`seal ${key} ${text}`)
    assert.equal(await page.evaluate(browserSide, { keyText: key, op: 'open', arg: sealedByCpp }), text)
    const sealedByBrowser = await page.evaluate(browserSide, { keyText: key, op: 'seal', arg: text })
    assert.equal(sealedByBrowser.length, Math.ceil(((Buffer.byteLength(text) + 28) * 4) / 3))
    assert.equal(await ask(`open ${key} ${sealedByBrowser}`), text)
    // Another key opens neither.
    const other = randomBytes(32).toString('base64url')
    assert.equal(await ask(`open ${other} ${sealedByBrowser}`), '!')
    assert.equal(await page.evaluate(browserSide, { keyText: other, op: 'open', arg: sealedByCpp }), '!')
  }
  console.log('webcrypto: C++ and browser sealing agree')
} finally {
  await browser.close()
  helper.stdin.end()
  const ended = new Promise((r) => relay.once('exit', r))
  relay.kill('SIGTERM')
  await ended
  rmSync(data, { recursive: true, force: true })
}
