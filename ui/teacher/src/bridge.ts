// Command and event bridge between a page and the backend.
// Inside the application shell (window.__ZV_NATIVE__) messages go through WebKit's script message
// handler and come back through window.__zvBridge; elsewhere the page talks to the test host over
// fetch and a WebSocket. A page inside a frame of another application window uses its parent's bridge.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
export type Handler = (payload: any) => void
export type Unlisten = () => void

/** A registry entry: whether this build binds a function to the command. */
export interface CommandInfo {
  name: string
  kind: 'sync' | 'async'
  bound: boolean
}

export interface Bridge {
  readonly label: string
  readonly native: boolean
  invoke<T = any>(name: string, args?: Record<string, unknown>): Promise<T>
  listen(event: string, handler: Handler): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
  emit_to(label: string, event: string, payload?: unknown): Promise<void>
  /** Every command of the backend's registry. */
  commands(): Promise<CommandInfo[]>
  /** In a frame: ties a subscription made elsewhere in the parent to the frame's life. */
  track?(off: Unlisten): Unlisten
}

interface NativeMessage {
  kind: 'invoke' | 'emit' | 'commands'
  [key: string]: unknown
}

declare global {
  interface Window {
    __ZV_NATIVE__?: boolean
    __ZV_WINDOW__?: string
    __zvBridge?: {
      resolve(id: number, ok: boolean, value: unknown): void
      event(name: string, payload: unknown): void
    }
    __zvBridgeApi?: Bridge
    __zvSpiegelAbos?: MirrorRegistry
    __zvSpiegelTakt?: MirrorClock
    /** Exchange files handed to the application, waiting for the topics page. */
    __zvxDateien?: string[]
    webkit?: { messageHandlers?: { zv?: { postMessage(text: string): void } } }
  }
}

/** Event subscriptions by name; shared by both transports. */
class Subscriptions {
  private byEvent = new Map<string, Set<Handler>>()

  add(event: string, handler: Handler): Unlisten {
    let set = this.byEvent.get(event)
    if (!set) this.byEvent.set(event, (set = new Set()))
    set.add(handler)
    return () => {
      set!.delete(handler)
      if (set!.size === 0) this.byEvent.delete(event)
    }
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.byEvent.get(event) ?? [])]) {
      try {
        handler(payload)
      } catch (e) {
        console.error(`Handler für ${event}:`, e)
      }
    }
  }

  count(): number {
    let n = 0
    for (const set of this.byEvent.values()) n += set.size
    return n
  }
}

export function createNativeBridge(win: Window = window): Bridge {
  const subs = new Subscriptions()
  const pending = new Map<number, { resolve(v: any): void; reject(e: unknown): void }>()
  let nextId = 1
  const post = (msg: NativeMessage) => {
    const handler = win.webkit?.messageHandlers?.zv
    if (!handler) throw new Error('native bridge missing')
    handler.postMessage(JSON.stringify(msg))
  }
  win.__zvBridge = {
    resolve(id, ok, value) {
      const p = pending.get(id)
      if (!p) return
      pending.delete(id)
      if (ok) p.resolve(value)
      else p.reject(value)
    },
    event(name, payload) {
      subs.deliver(name, payload)
    },
  }
  const label = win.__ZV_WINDOW__ || 'cockpit'
  // A request that the shell answers through __zvBridge.resolve.
  const request = <T>(kind: 'invoke' | 'commands', fields: Record<string, unknown> = {}): Promise<T> =>
    new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject })
      try {
        post({ kind, id, ...fields })
      } catch (e) {
        pending.delete(id)
        reject(String(e))
      }
    })
  return {
    label,
    native: true,
    invoke: (name, args = {}) => request('invoke', { name, args }),
    commands: () => request('commands'),
    async listen(event, handler) {
      return subs.add(event, handler)
    },
    async emit(event, payload = null) {
      post({ kind: 'emit', event, payload: payload ?? null, to: null })
    },
    async emit_to(to, event, payload = null) {
      post({ kind: 'emit', event, payload: payload ?? null, to })
    },
  }
}

type SocketLike = Pick<WebSocket, 'send' | 'close' | 'readyState'> & {
  onopen: ((ev: any) => void) | null
  onmessage: ((ev: { data: any }) => void) | null
  onclose: ((ev: any) => void) | null
  onerror: ((ev: any) => void) | null
}

export interface HostBridgeOptions {
  origin: string
  host: string
  label: string
  fetch?: typeof fetch
  socket?: (url: string) => SocketLike
}

/** Reads the rejection body of the test host: JSON (AppError object or text) or plain text. */
async function rejection(res: Response): Promise<unknown> {
  const text = await res.text()
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

export function createHostBridge(opts: HostBridgeOptions): Bridge {
  const subs = new Subscriptions()
  const doFetch = opts.fetch ?? fetch.bind(globalThis)
  const openSocket = opts.socket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike)
  let socket: SocketLike | null = null
  let open = false
  let queue: string[] = []
  let retryMs = 250
  // Settles when the current socket is open (or gave up): the host drops events for a socket it has
  // not accepted yet, so a listener counts as in place only from then on.
  let opened: Promise<void> = Promise.resolve()
  let settle = () => {}

  const connect = () => {
    if (socket) return
    opened = new Promise<void>((resolve) => (settle = resolve))
    const wsScheme = opts.origin.startsWith('https:') ? 'wss' : 'ws'
    const s = openSocket(`${wsScheme}://${opts.host}/events`)
    socket = s
    s.onopen = () => {
      open = true
      retryMs = 250
      for (const text of queue) s.send(text)
      queue = []
      settle()
    }
    s.onmessage = (ev) => {
      let msg: any
      try {
        msg = JSON.parse(String(ev.data))
      } catch {
        return
      }
      if (!msg || typeof msg.event !== 'string') return
      // The host hands window events to every client; a targeted one is only for its label.
      if (typeof msg.to === 'string' && msg.to !== opts.label) return
      subs.deliver(msg.event, msg.payload ?? null)
    }
    s.onclose = () => {
      socket = null
      open = false
      settle()
      if (subs.count() > 0 || queue.length > 0) {
        setTimeout(connect, retryMs)
        retryMs = Math.min(retryMs * 2, 5000)
      }
    }
    s.onerror = () => {}
  }

  const send = (msg: Record<string, unknown>) => {
    const text = JSON.stringify(msg)
    if (socket && open) socket.send(text)
    else {
      queue.push(text)
      connect()
    }
  }

  return {
    label: opts.label,
    native: false,
    async invoke(name, args = {}) {
      let res: Response
      try {
        res = await doFetch(`${opts.origin}/invoke/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Window': opts.label },
          body: JSON.stringify(args ?? {}),
        })
      } catch (e) {
        throw String(e)
      }
      if (res.ok) {
        const text = await res.text()
        return text === '' ? null : JSON.parse(text)
      }
      throw await rejection(res)
    },
    async commands() {
      let res: Response
      try {
        res = await doFetch(`${opts.origin}/commands`)
      } catch (e) {
        throw String(e)
      }
      if (!res.ok) throw await rejection(res)
      return res.json()
    },
    async listen(event, handler) {
      const off = subs.add(event, handler)
      connect()
      await opened
      return off
    },
    async emit(event, payload = null) {
      send({ emit: event, payload: payload ?? null })
    },
    async emit_to(to, event, payload = null) {
      send({ emit: event, payload: payload ?? null, to })
    },
  }
}

/**
 * A frame's view of its parent's bridge. Its subscriptions are also recorded in the parent's
 * registry (__zvSpiegelAbos), so that all of them go when the frame is unloaded.
 */
export function createFrameBridge(parent: Bridge, win: Window = window, registry?: MirrorRegistry): Bridge {
  const abos = registry ?? win.parent.__zvSpiegelAbos ?? createMirrorRegistry()
  const frameId = abos.newFrame()
  const dropAll = () => abos.removeFrame(frameId)
  win.addEventListener('pagehide', dropAll)
  win.addEventListener('unload', dropAll)
  return {
    label: parent.label,
    native: parent.native,
    invoke: (name, args) => parent.invoke(name, args),
    commands: () => parent.commands(),
    async listen(event, handler) {
      const off = await parent.listen(event, handler)
      return abos.add(frameId, off)
    },
    emit: (event, payload) => parent.emit(event, payload),
    emit_to: (label, event, payload) => parent.emit_to(label, event, payload),
    track: (off) => abos.add(frameId, off),
  }
}

/** The parent's record of the subscriptions its frames made, by frame. */
export interface MirrorRegistry {
  newFrame(): number
  add(frame: number, off: Unlisten): Unlisten
  removeFrame(frame: number): void
  count(): number
}

export function createMirrorRegistry(): MirrorRegistry {
  const byFrame = new Map<number, Set<Unlisten>>()
  const gone = new Set<number>()
  let next = 1
  return {
    newFrame: () => next++,
    add(frame, off) {
      // A subscription that completes after its frame went is ended at once, not kept.
      if (gone.has(frame)) {
        off()
        return () => {}
      }
      let set = byFrame.get(frame)
      if (!set) byFrame.set(frame, (set = new Set()))
      const once: Unlisten = () => {
        if (set!.delete(once)) off()
      }
      set.add(once)
      return once
    },
    removeFrame(frame) {
      gone.add(frame)
      for (const off of [...(byFrame.get(frame) ?? [])]) off()
      byFrame.delete(frame)
    },
    count() {
      let n = 0
      for (const set of byFrame.values()) n += set.size
      return n
    },
  }
}

/** One 500 ms timer shared by all mirrors of a window; it runs only while someone listens. */
export interface MirrorClock {
  subscribe(tick: () => void): Unlisten
  running(): boolean
}

export function createMirrorClock(periodMs = 500): MirrorClock {
  const ticks = new Set<() => void>()
  let timer: ReturnType<typeof setInterval> | null = null
  return {
    subscribe(tick) {
      ticks.add(tick)
      if (!timer) timer = setInterval(() => ticks.forEach((t) => t()), periodMs)
      return () => {
        ticks.delete(tick)
        if (ticks.size === 0 && timer) {
          clearInterval(timer)
          timer = null
        }
      }
    },
    running: () => timer !== null,
  }
}

function parentBridge(win: Window): Bridge | null {
  try {
    if (win.parent && win.parent !== win) return win.parent.__zvBridgeApi ?? null
  } catch {
    // A frame of a foreign origin: no access, so no mirror.
  }
  return null
}

/** Chooses the transport for this window (native shell, parent frame, or the test host). */
export function selectBridge(win: Window = window): Bridge {
  const parent = parentBridge(win)
  if (parent) return createFrameBridge(parent, win)
  if (win.__ZV_NATIVE__) return createNativeBridge(win)
  const label = new URLSearchParams(win.location.search).get('window') || 'cockpit'
  return createHostBridge({ origin: win.location.origin, host: win.location.host, label })
}

let current: Bridge | null = null

/** The shared mirror clock: the parent's in a frame, this window's own otherwise. */
export function mirrorClock(): MirrorClock {
  const b = bridge()
  try {
    const shared = isFrame() ? window.parent.__zvSpiegelTakt : undefined
    // A frame's ticks end with the frame, so that the parent's timer stops when no mirror is left.
    if (shared) return { subscribe: (tick) => (b.track ? b.track(shared.subscribe(tick)) : shared.subscribe(tick)), running: () => shared.running() }
  } catch {
    // fall through to the own clock
  }
  return (window.__zvSpiegelTakt ??= createMirrorClock())
}

export function bridge(): Bridge {
  if (!current) {
    current = selectBridge(window)
    if (!isFrame()) {
      window.__zvBridgeApi = current
      window.__zvSpiegelAbos = createMirrorRegistry()
      window.__zvSpiegelTakt = createMirrorClock()
    }
  }
  return current
}

/** For tests: use the given bridge from now on. */
export function setBridge(b: Bridge | null): void {
  current = b
}

export function isFrame(win: Window = window): boolean {
  try {
    return win.parent !== win && !!win.parent.__zvBridgeApi
  } catch {
    return false
  }
}

export const invoke = <T = any>(name: string, args?: Record<string, unknown>) => bridge().invoke<T>(name, args)
export const listen = (event: string, handler: Handler) => bridge().listen(event, handler)
export const emit = (event: string, payload?: unknown) => bridge().emit(event, payload)
export const emit_to = (label: string, event: string, payload?: unknown) => bridge().emit_to(label, event, payload)
export const windowLabel = () => bridge().label

/** A command the backend refused (it said why: code "invalid") is a warning to mend, not an error of the program. */
export const isRefusal = (e: unknown): boolean => !!e && typeof e === 'object' && (e as any).code === 'invalid'

/** The notice for a rejected command: a warning for a refusal, an error otherwise, with its text. */
export const failureNotice = (e: unknown) => ({ type: isRefusal(e) ? 'warning' : 'negative', message: errorText(e) })

/** The text a page shows for a rejected command: the error's message, or the rejection as text. */
export function errorText(e: unknown): string {
  if (e && typeof e === 'object' && 'message' in e && typeof (e as any).message === 'string') return (e as any).message
  if (typeof e === 'string') return e
  try {
    return JSON.stringify(e)
  } catch {
    return String(e)
  }
}
