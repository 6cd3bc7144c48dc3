// Shared support of the browser checks: the real test host on a temporary data folder, seeding
// through POST /invoke, Debian's Chromium through playwright-core, pages per window label and size,
// and screenshots into the folder named by ZV_SCREENSHOTS (set by CTest; never committed).
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createServer } from 'node:net'
import { createInterface } from 'node:readline'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'

export const SIZES = {
  small: { width: 1280, height: 800 },
  large: { width: 1920, height: 1080 },
}

/** The build's resources folder (sample databases, manual) beside or above the test host. */
export function resourcesDir() {
  const exe = process.env.ZV_TESTHOST
  if (process.env.ZV_RESOURCES) return process.env.ZV_RESOURCES
  for (let d = dirname(realpathSync(exe)), i = 0; i < 3; d = dirname(d), i++) {
    if (existsSync(join(d, 'resources', 'beispieldaten'))) return join(d, 'resources')
  }
  throw new Error('no resources folder beside the test host; set ZV_RESOURCES')
}

/**
 * Starts zentavio-testhost on a fresh data folder; resolves to { url, dir, invoke, stop }.
 * resources: true gives the host the build's shipped documents and sample databases (it installs
 * the samples at start), a path names another such folder; env is added to the host's environment;
 * prepare(dir) may fill the data folder before the host opens it. Sessions bind any free port
 * (the checks read it from the join answer), so that files run side by side; realPorts: true
 * keeps the participant ports 8712-8715 (its file then says "// e2e: participant ports").
 */
export async function startHost({ locale = 'de', resources = false, env = {}, prepare = null, realPorts = false } = {}) {
  const exe = process.env.ZV_TESTHOST
  if (!exe) throw new Error('ZV_TESTHOST must name the test host')
  const dir = mkdtempSync(join(tmpdir(), 'zv-ui-data-'))
  if (prepare) await prepare(dir)
  // ZV_TEACHER_DIST serves a freshly built interface without relinking the host.
  const uiDir = process.env.ZV_TEACHER_DIST ? ['--ui-dir', process.env.ZV_TEACHER_DIST] : []
  const res = resources ? ['--resources', typeof resources === 'string' ? resources : resourcesDir()] : []
  const ports = realPorts ? [] : ['--participant-ports', '0']
  const proc = spawn(exe, ['--data-dir', dir, '--locale', locale, ...uiDir, ...res, ...ports], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, ...env },
  })
  const LISTENING = /listening on (http:\/\/127\.0\.0\.1:\d+)/
  const lines = createInterface({ input: proc.stdout })
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 30000)
    proc.once('exit', (code) => reject(new Error(`test host ended with ${code}`)))
    lines.once('line', (line) => {
      clearTimeout(timer)
      const m = LISTENING.exec(line)
      m ? resolve(m[1]) : reject(new Error(`unexpected first line: ${line}`))
    })
  })
  // After a data-folder change the host starts itself again on a new address.
  let current = url
  const waiting = []
  lines.on('line', (line) => {
    const m = LISTENING.exec(line)
    if (!m) return
    current = m[1]
    for (const w of waiting.splice(0)) w(current)
  })
  const restarted = (ms = 30000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('test host did not start again')), ms)
      waiting.push((u) => {
        clearTimeout(timer)
        resolve(u)
      })
    })
  async function invoke(name, args = {}) {
    const res = await fetch(`${current}/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    const text = await res.text()
    const value = text === '' ? null : JSON.parse(text)
    if (!res.ok) throw Object.assign(new Error(`${name}: ${text}`), { value })
    return value
  }
  async function commands() {
    const list = await (await fetch(`${current}/commands`)).json()
    return new Map(list.map((c) => [c.name, c.bound === true]))
  }
  // Windows opened on this host close with it: a page left open retries its event socket on the
  // host's port, and a later host given the same port by the kernel would take a stranger's window.
  const windows = []
  async function stop() {
    for (const close of windows.splice(0)) await close().catch(() => {})
    if (proc.exitCode === null) {
      const ended = new Promise((r) => proc.once('exit', r))
      proc.kill('SIGTERM')
      await ended
    }
    rmSync(dir, { recursive: true, force: true })
  }
  return {
    get url() {
      return current
    },
    dir,
    invoke,
    commands,
    stop,
    restarted,
    closesWithHost: (close) => windows.push(close),
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

// One browser for a test file's checks: launched before the first, closed after the last.
// `onBrowser` is given the browser.
export function sharedBrowser(onBrowser) {
  let browser
  before(async () => {
    browser = await launchBrowser()
    onBrowser(browser)
  })
  after(async () => {
    await browser?.close()
  })
}

// The shared browser and the test hosts a file's checks start, stopped after the last check (once the
// browser is closed); the function returned starts a host.
export function browserAndHosts(onBrowser) {
  const hosts = []
  sharedBrowser(onBrowser)
  after(async () => {
    for (const h of hosts) await h.stop()
  })
  return async (opts) => {
    const h = await startHost(opts)
    hosts.push(h)
    return h
  }
}

/**
 * Opens a route of the interface as the window with the given label, in one of the two sizes,
 * with preferences stored beforehand (the first-question invitation counts as seen unless a test says
 * otherwise). The page collects its script errors in page.errors.
 */
export async function openPage(browser, host, route, { label = 'cockpit', size = 'small', prefs = {}, context } = {}) {
  const ctx = context ?? (await browser.newContext({ viewport: SIZES[size] }))
  const page = await ctx.newPage()
  host.closesWithHost?.(context ? () => page.close() : () => ctx.close())
  // A page's first load on two loaded cores (browser start, host start, the samples) can take longer than
  // the 30 s a wait allows by default.
  page.setDefaultTimeout(60_000)
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.addInitScript(
    (stored) => {
      // Only on the first load: a reload keeps what the page wrote meanwhile.
      if (sessionStorage.getItem('zv-e2e-init')) return
      sessionStorage.setItem('zv-e2e-init', '1')
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
    },
    { 'onboarding.done': '1', ...prefs },
  )
  const query = label === 'cockpit' ? '' : `?window=${label}`
  await page.goto(`${host.url}/${query}#${route}`)
  return page
}

/** Keeps a screenshot when ZV_SCREENSHOTS names a folder. */
export async function screenshot(page, name) {
  const dir = process.env.ZV_SCREENSHOTS
  if (!dir) return null
  mkdirSync(dir, { recursive: true })
  const path = join(dir, `${name}.png`)
  await page.screenshot({ path, fullPage: false })
  return path
}

/** Whether the page scrolls sideways. */
export const scrollsSideways = (page) => page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1)

/** A port on loopback that nothing listens on. */
export async function closedPort() {
  const s = createServer()
  await new Promise((r) => s.listen(0, '127.0.0.1', r))
  const { port } = s.address()
  await new Promise((r) => s.close(r))
  return port
}

/** The project's relay service on loopback; null when the build does not name it. */
export async function startRelay() {
  const exe = process.env.ZV_RELAY
  if (!exe) return null
  const port = await closedPort()
  const proc = spawn(exe, ['--listen', `127.0.0.1:${port}`], { stdio: 'ignore' })
  const url = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/healthz`)).ok) return { url, stop: () => proc.kill('SIGTERM') }
    } catch {
      await new Promise((r) => setTimeout(r, 100))
    }
  }
  proc.kill('SIGKILL')
  throw new Error('the relay service did not start')
}
