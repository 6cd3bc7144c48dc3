import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import {
  createHostBridge,
  createNativeBridge,
  createFrameBridge,
  createMirrorRegistry,
  createMirrorClock,
  selectBridge,
  errorText,
  failureNotice,
} from '../src/bridge'

function fakeWindow(extra: Record<string, unknown> = {}, search = '') {
  const listeners: Record<string, (() => void)[]> = {}
  const w: any = {
    location: { search, origin: 'http://127.0.0.1:4321', host: '127.0.0.1:4321' },
    addEventListener: (name: string, fn: () => void) => (listeners[name] ??= []).push(fn),
    fire: (name: string) => (listeners[name] ?? []).forEach((fn) => fn()),
    ...extra,
  }
  w.parent = w
  return w
}

describe('bridge selection', () => {
  it('uses the native handler when the shell marked the window', () => {
    const w = fakeWindow({ __ZV_NATIVE__: true, __ZV_WINDOW__: 'beamer', webkit: { messageHandlers: { zv: { postMessage() {} } } } })
    const b = selectBridge(w)
    expect(b.native).toBe(true)
    expect(b.label).toBe('beamer')
    expect(typeof w.__zvBridge.resolve).toBe('function')
  })

  it.each([
    ['', 'cockpit'],
    ['?window=cockpit2', 'cockpit2'],
    ['?window=overlay&x=1', 'overlay'],
  ])('uses the test host otherwise; query %j gives label %s', (search, label) => {
    const b = selectBridge(fakeWindow({}, search))
    expect(b.native).toBe(false)
    expect(b.label).toBe(label)
  })

  it("takes over the parent's bridge inside a frame", async () => {
    const parentBridge = createHostBridge({ origin: 'http://h', host: 'h', label: 'cockpit', fetch: vi.fn() as any, socket: () => new FakeSocket() as any })
    const parent: any = fakeWindow({ __zvBridgeApi: parentBridge, __zvSpiegelAbos: createMirrorRegistry() })
    const frame = fakeWindow()
    frame.parent = parent
    const b = selectBridge(frame)
    expect(b.label).toBe('cockpit')
    expect(b).not.toBe(parentBridge)
  })
})

describe('native bridge', () => {
  it('posts invokes as JSON and settles them through __zvBridge.resolve', async () => {
    const sent: any[] = []
    const w = fakeWindow({ __ZV_WINDOW__: 'cockpit', webkit: { messageHandlers: { zv: { postMessage: (t: string) => sent.push(JSON.parse(t)) } } } })
    const b = createNativeBridge(w)
    const ok = b.invoke('app_version')
    const bad = b.invoke('course_delete', { id: 7 })
    expect(sent).toEqual([
      { kind: 'invoke', id: 1, name: 'app_version', args: {} },
      { kind: 'invoke', id: 2, name: 'course_delete', args: { id: 7 } },
    ])
    w.__zvBridge.resolve(2, false, { code: 'not_found', message: 'Kurs nicht gefunden' })
    w.__zvBridge.resolve(1, true, '1.22.0')
    await expect(ok).resolves.toBe('1.22.0')
    await expect(bad).rejects.toEqual({ code: 'not_found', message: 'Kurs nicht gefunden' })
  })

  it('emits window events and delivers events to listeners until they unlisten', async () => {
    const sent: any[] = []
    const w = fakeWindow({ webkit: { messageHandlers: { zv: { postMessage: (t: string) => sent.push(JSON.parse(t)) } } } })
    const b = createNativeBridge(w)
    await b.emit('beamer://zustand_anfrage')
    await b.emit_to('cockpit2', 'cockpit://seite', '/cockpit/pool')
    expect(sent).toEqual([
      { kind: 'emit', event: 'beamer://zustand_anfrage', payload: null, to: null },
      { kind: 'emit', event: 'cockpit://seite', payload: '/cockpit/pool', to: 'cockpit2' },
    ])
    const got: unknown[] = []
    const off = await b.listen('session://state', (p) => got.push(p))
    w.__zvBridge.event('session://state', { phase: 'lobby' })
    w.__zvBridge.event('session://other', 1)
    off()
    w.__zvBridge.event('session://state', { phase: 'ended' })
    expect(got).toEqual([{ phase: 'lobby' }])
  })

  it('asks the shell for the command list as a request of its own, answered like an invoke', async () => {
    const sent: any[] = []
    const w = fakeWindow({ webkit: { messageHandlers: { zv: { postMessage: (t: string) => sent.push(JSON.parse(t)) } } } })
    const b = createNativeBridge(w)
    const version = b.invoke('app_version')
    const list = b.commands()
    expect(sent).toEqual([
      { kind: 'invoke', id: 1, name: 'app_version', args: {} },
      { kind: 'commands', id: 2 },
    ])
    const entries = [{ name: 'second_window_open', kind: 'sync', bound: false }]
    w.__zvBridge.resolve(2, true, entries)
    w.__zvBridge.resolve(1, true, '1.22.0')
    await expect(list).resolves.toEqual(entries)
    await expect(version).resolves.toBe('1.22.0')
  })

  it('rejects when the handler is missing', async () => {
    const b = createNativeBridge(fakeWindow())
    await expect(b.invoke('app_version')).rejects.toMatch(/native bridge missing/)
  })
})

class FakeSocket {
  static last: FakeSocket | null = null
  readyState = 0
  sent: string[] = []
  onopen: ((e: any) => void) | null = null
  onmessage: ((e: { data: any }) => void) | null = null
  onclose: ((e: any) => void) | null = null
  onerror: ((e: any) => void) | null = null
  url = ''
  constructor(url = '') {
    this.url = url
    FakeSocket.last = this
  }
  send(t: string) {
    this.sent.push(t)
  }
  close() {}
  open() {
    this.readyState = 1
    this.onopen?.({})
  }
  receive(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) })
  }
}

describe('test host bridge', () => {
  const response = (status: number, body: string) => new Response(body, { status })

  it.each([
    [200, '{"a":1}', 'resolves', { a: 1 }],
    [200, 'null', 'resolves', null],
    [400, '{"code":"invalid","message":"Name fehlt"}', 'rejects', { code: 'invalid', message: 'Name fehlt' }],
    [400, '"Sitzung läuft bereits"', 'rejects', 'Sitzung läuft bereits'],
    [404, 'Command nope not found', 'rejects', 'Command nope not found'],
  ])('status %i with %s %s', async (status, body, how, expected) => {
    const fetch = vi.fn(async () => response(status, body))
    const b = createHostBridge({ origin: 'http://127.0.0.1:9', host: '127.0.0.1:9', label: 'cockpit2', fetch: fetch as any })
    const p = b.invoke('course_create', { name: 'Physik' })
    if (how === 'resolves') await expect(p).resolves.toEqual(expected)
    else await expect(p).rejects.toEqual(expected)
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('http://127.0.0.1:9/invoke/course_create')
    expect(init.method).toBe('POST')
    expect((init.headers as Record<string, string>)['X-Window']).toBe('cockpit2')
    expect(JSON.parse(String(init.body))).toEqual({ name: 'Physik' })
  })

  it.each([
    [200, '[{"name":"app_version","kind":"sync","bound":true}]', 'resolves', [{ name: 'app_version', kind: 'sync', bound: true }]],
    [404, 'not found', 'rejects', 'not found'],
  ])('reads the command list from GET /commands: status %i %s', async (status, body, how, expected) => {
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => response(status, body))
    const b = createHostBridge({ origin: 'http://127.0.0.1:9', host: '127.0.0.1:9', label: 'cockpit', fetch: fetch as any })
    const p = b.commands()
    if (how === 'resolves') await expect(p).resolves.toEqual(expected)
    else await expect(p).rejects.toEqual(expected)
    expect(fetch.mock.calls[0][0]).toBe('http://127.0.0.1:9/commands')
    expect(fetch.mock.calls[0][1]?.method ?? 'GET').toBe('GET')
  })

  it('turns a network failure into a rejection text', async () => {
    const b = createHostBridge({
      origin: 'http://x',
      host: 'x',
      label: 'cockpit',
      fetch: (async () => {
        throw new TypeError('Failed to fetch')
      }) as any,
    })
    await expect(b.invoke('app_version')).rejects.toMatch(/Failed to fetch/)
  })

  it('listens on /events, queues emits until the socket is open and skips events meant for other windows', async () => {
    const b = createHostBridge({
      origin: 'http://127.0.0.1:9',
      host: '127.0.0.1:9',
      label: 'beamer',
      fetch: vi.fn() as any,
      socket: (u) => new FakeSocket(u) as any,
    })
    const got: unknown[] = []
    let listening = false
    const listened = b.listen('session://beamer_fit', (p) => got.push(p)).then(() => (listening = true))
    const s = FakeSocket.last!
    expect(s.url).toBe('ws://127.0.0.1:9/events')
    await b.emit('beamer://view', { part: 1 })
    expect(s.sent).toEqual([])
    // The listener is in place only once the host has the socket: a state asked for earlier would be lost.
    await Promise.resolve()
    expect(listening).toBe(false)
    s.open()
    await listened
    expect(listening).toBe(true)
    expect(s.sent.map((t) => JSON.parse(t))).toEqual([{ emit: 'beamer://view', payload: { part: 1 } }])
    await b.emit_to('cockpit2', 'cockpit://seite', '/cockpit/pool')
    expect(JSON.parse(s.sent[1])).toEqual({ emit: 'cockpit://seite', payload: '/cockpit/pool', to: 'cockpit2' })
    s.receive({ event: 'session://beamer_fit', payload: { on: true } })
    s.receive({ event: 'session://beamer_fit', payload: { on: false }, to: 'cockpit' })
    s.receive({ event: 'session://beamer_fit', payload: { on: 1 }, to: 'beamer' })
    expect(got).toEqual([{ on: true }, { on: 1 }])
  })
})

describe('mirror frames', () => {
  it("asks the parent's bridge for the command list", async () => {
    const entries = [{ name: 'beamer_set_visible', kind: 'sync', bound: true }]
    const parent: any = { label: 'cockpit', native: true, commands: vi.fn(async () => entries) }
    const b = createFrameBridge(parent, fakeWindow(), createMirrorRegistry())
    await expect(b.commands()).resolves.toBe(entries)
    expect(parent.commands).toHaveBeenCalledOnce()
  })

  it('removes every subscription of a frame from the parent when the frame is unloaded', async () => {
    const delivered: string[] = []
    const parentSubs = new Set<string>()
    const parent: any = {
      label: 'cockpit',
      native: false,
      invoke: vi.fn(),
      emit: vi.fn(),
      emit_to: vi.fn(),
      listen: async (ev: string) => {
        parentSubs.add(ev)
        return () => parentSubs.delete(ev)
      },
    }
    const registry = createMirrorRegistry()
    const frame = fakeWindow()
    const b = createFrameBridge(parent, frame, registry)
    const offA = await b.listen('session://state', () => delivered.push('a'))
    await b.listen('beamer://zustand', () => delivered.push('b'))
    expect(parentSubs.size).toBe(2)
    offA()
    offA()
    expect([...parentSubs]).toEqual(['beamer://zustand'])
    frame.fire('pagehide')
    expect(parentSubs.size).toBe(0)
    expect(registry.count()).toBe(0)
  })

  it("ends a subscription that completes after the frame went, and ties the frame's clock ticks to it", async () => {
    const parentSubs = new Set<string>()
    let release: () => void = () => {}
    const parent: any = {
      label: 'cockpit',
      native: false,
      listen: (ev: string) =>
        new Promise((resolve) => {
          release = () => {
            parentSubs.add(ev)
            resolve(() => parentSubs.delete(ev))
          }
        }),
    }
    const registry = createMirrorRegistry()
    const frame = fakeWindow()
    const b = createFrameBridge(parent, frame, registry)
    const clock = createMirrorClock()
    b.track!(clock.subscribe(() => {}))
    expect([registry.count(), clock.running()]).toEqual([1, true])
    const late = b.listen('session://state', () => {})
    frame.fire('pagehide')
    expect([registry.count(), clock.running()]).toEqual([0, false])
    release()
    await late
    expect(parentSubs.size).toBe(0)
    expect(registry.count()).toBe(0)
  })

  describe('shared clock', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())
    it('ticks every 500 ms for all mirrors and stops when none listens', () => {
      const clock = createMirrorClock()
      let a = 0
      let b = 0
      const offA = clock.subscribe(() => a++)
      const offB = clock.subscribe(() => b++)
      vi.advanceTimersByTime(1000)
      expect([a, b]).toEqual([2, 2])
      offA()
      vi.advanceTimersByTime(500)
      expect([a, b]).toEqual([2, 3])
      offB()
      expect(clock.running()).toBe(false)
    })
  })
})

describe('errorText', () => {
  it.each([
    [{ code: 'db', message: 'Datenbank gesperrt' }, 'Datenbank gesperrt'],
    ['Befehl fehlgeschlagen', 'Befehl fehlgeschlagen'],
    [{ code: 'x' }, '{"code":"x"}'],
  ])('%j shows as %j', (e, text) => expect(errorText(e)).toBe(text))
})

// A refusal says what to mend; a failing disk, database or a lost answer is an error.
describe('failureNotice', () => {
  it.each([
    [{ code: 'invalid', message: 'Der Titel darf nicht leer sein' }, 'warning'],
    [{ code: 'db', message: 'database is locked' }, 'negative'],
    [{ code: 'io', message: 'No space left on device' }, 'negative'],
    [{ code: 'not_found', message: 'Nicht gefunden' }, 'negative'],
    ['Zeitüberschreitung', 'negative'],
  ])('%j is a %s notice', (e, type) => expect(failureNotice(e)).toEqual({ type, message: errorText(e) }))
})
