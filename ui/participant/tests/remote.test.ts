import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { RemoteClient, type RemoteEnv } from '../src/remote'
import { base64UrlEncode, importKey, openText, sealText } from '../src/seal'
import { FakeSocket, MemoryStorage, last } from './fakes'

const k = base64UrlEncode(new Uint8Array(32).map((_, i) => 31 - i))

function make(hash = `#k=${k}&fb=1`, session = new MemoryStorage()) {
  const buzz: number[] = []
  const env: RemoteEnv = {
    location: { pathname: '/j/654321', hash, protocol: 'https:', host: 'relay.example' },
    session: session as unknown as Storage,
    WebSocket: FakeSocket as unknown as typeof WebSocket,
    vibrate: (ms) => buzz.push(ms),
  }
  return { remote: new RemoteClient(env), session, buzz }
}
async function inner(s: FakeSocket) {
  await sealing()
  const key = await importKey(k)
  const msgs = s.sent.map((x) => JSON.parse(x)).filter((f) => f.t === 'msg')
  return Promise.all(msgs.map(async (m) => JSON.parse(await openText(key, m.d.payload))))
}
async function sealed(remote: RemoteClient, s: FakeSocket, t: string, d: unknown) {
  const key = await importKey(k)
  s.receive('msg', { payload: await sealText(key, JSON.stringify({ v: 2, t, d })) })
  await remote.settled()
}
async function connected(session = new MemoryStorage()) {
  const m = make(undefined, session)
  await m.remote.start()
  last().open()
  last().receive('hello_ok', {})
  await m.remote.settled()
  return m
}

beforeEach(() => {
  FakeSocket.all = []
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] })
})
// Sealing runs on the real Web Crypto, off the faked clock: wait until no sealed frame has been
// added for 200 ms of real time, however loaded the machine is.
const sealing = async () => {
  const sent = () => FakeSocket.all.reduce((n, s) => n + s.sent.length, 0)
  let count = sent()
  let since = performance.now()
  for (;;) {
    await new Promise((r) => setImmediate(r))
    if (sent() !== count) {
      count = sent()
      since = performance.now()
    } else if (performance.now() - since >= 200) return
  }
}
afterEach(() => {
  vi.useRealTimers()
})

describe('the remote page over the relay', () => {
  it.each(['#fb=1', '#k=short&fb=1', '#k=!!&fb=1'])('shows the broken link and never connects for %s', async (hash) => {
    const { remote } = make(hash)
    await remote.start()
    expect(remote.state.linkBroken).toBe(true)
    expect(FakeSocket.all).toHaveLength(0)
  })

  it('greets the room with its own page id and backs off without jitter', async () => {
    const { remote } = make()
    await remote.start()
    expect(last().url).toBe('wss://relay.example/relay')
    last().open()
    expect(JSON.parse(last().sent[0])).toMatchObject({ v: 2, t: 'hello', d: { role: 'participant', room: '654321' } })
    const waits: number[] = []
    for (let i = 0; i < 5; i++) {
      const before = FakeSocket.all.length
      last().close()
      let waited = 0
      while (FakeSocket.all.length === before) {
        await vi.advanceTimersByTimeAsync(100)
        waited += 100
      }
      waits.push(waited)
    }
    expect(waits).toEqual([500, 1000, 2000, 5000, 5000])
    last().open()
    last().receive('error', { code: 'room_full' })
    await remote.settled()
    expect(remote.state.refused).toBe('room_full')
    const before = FakeSocket.all.length
    last().close()
    await vi.advanceTimersByTimeAsync(14_900)
    expect(FakeSocket.all.length).toBe(before)
    await vi.advanceTimersByTimeAsync(100)
    expect(FakeSocket.all.length).toBe(before + 1)
    remote.stop()
  })

  it('logs in with the code, keeps the token for the tab and polls every second', async () => {
    const { remote, session } = await connected()
    await remote.login('123456')
    expect(remote.state.waiting).toBe(true)
    await sealed(remote, last(), 'fern_zugang', { ok: true, token: 'abc' })
    expect(session.getItem('zv-fernbedienung-654321')).toBe('abc')
    await sealing()
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(1000)
      await sealing()
    }
    const sent = await inner(last())
    // A sealed pong first: the relay keeps a place only for a browser that holds the key; then
    // the request whose answer carries the host's clock.
    expect(sent.slice(0, 3)).toEqual([
      { v: 2, t: 'pong', d: {} },
      { v: 2, t: 'meta_request', d: {} },
      { v: 2, t: 'fern_anmelden', d: { code: '123456', caps: ['nonce_time'] } },
    ])
    expect(sent.filter((m) => m.t === 'fern_stand').map((m) => m.d)).toEqual([{ t: 'abc' }, { t: 'abc' }, { t: 'abc' }])
    await sealed(remote, last(), 'fern_stand', { stand: { session: true, titel: 'Frage 1' } })
    expect(remote.state.stand).toEqual({ session: true, titel: 'Frage 1' })
    remote.stop()
  })

  it.each([
    [{ ok: false, fehler: 'gesperrt' }, 'fern_gesperrt'],
    [{ ok: false }, 'fern_falsch'],
  ])('shows the refusal %j as %s', async (answer, text) => {
    const { remote } = await connected()
    await remote.login('000000')
    await sealed(remote, last(), 'fern_zugang', answer)
    expect(remote.state.error).toBe(text)
    expect(remote.state.waiting).toBe(false)
    remote.stop()
  })

  it('reports a missing answer after 8 s and a login that cannot be sent', async () => {
    const { remote } = await connected()
    await remote.login('123456')
    await vi.advanceTimersByTimeAsync(7999)
    expect(remote.state.error).toBe('')
    await vi.advanceTimersByTimeAsync(1)
    expect(remote.state.error).toBe('fernKeineAntwort')
    // No greeting within the 8 s either: then the connection is what failed.
    last().close()
    await remote.login('123456')
    expect(remote.state.error).toBe('')
    expect(remote.state.waiting).toBe(true)
    await vi.advanceTimersByTimeAsync(8000)
    expect(remote.state.error).toBe('fernNetz')
    remote.stop()
  })

  it('sends a code typed while the room renews the connection once it greets again', async () => {
    const { remote } = await connected()
    await remote.login('000000')
    await sealed(remote, last(), 'fern_zugang', { ok: false })
    expect(remote.state.error).toBe('fern_falsch')
    // The room closes the page that has not logged in; the right code comes before the new greeting.
    const before = FakeSocket.all.length
    last().close()
    await remote.login('123456')
    expect(remote.state.error).toBe('')
    expect(FakeSocket.all.length).toBe(before + 1)
    last().open()
    last().receive('hello_ok', {})
    await remote.settled()
    expect((await inner(last())).filter((m) => m.t === 'fern_anmelden').map((m) => m.d.code)).toEqual(['123456'])
    await sealed(remote, last(), 'fern_zugang', { ok: true, token: 'abc' })
    expect(remote.state.token).toBe('abc')
    expect(remote.state.error).toBe('')
    remote.stop()
  })

  it('sends a key press with a short vibration and asks for the state 250 ms later', async () => {
    const session = new MemoryStorage()
    session.setItem('zv-fernbedienung-654321', 'tok')
    const { remote, buzz } = await connected(session)
    const polls = async () => (await inner(last())).filter((m) => m.t === 'fern_stand').length
    const before = await polls()
    await remote.press('vor')
    expect(buzz).toEqual([15])
    expect((await inner(last())).find((m) => m.t === 'fern_taste')?.d).toEqual({ t: 'tok', taste: 'vor' })
    await vi.advanceTimersByTimeAsync(249)
    expect(await polls()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    // The poll is sealed off the faked clock: give a loaded machine real time for it.
    const end = performance.now() + 10_000
    while ((await polls()) < before + 1 && performance.now() < end);
    expect(await polls()).toBe(before + 1)
    remote.stop()
  })

  it.each([
    ['fern_zugang', { ok: false, fehler: 'beendet' }, 'fernBeendet'],
    ['session_end', {}, 'fernSessionEnde'],
    ['session_suspended', {}, 'fernUnterbrochen'],
  ])('logs out on %s', async (t, d, text) => {
    const session = new MemoryStorage()
    session.setItem('zv-fernbedienung-654321', 'tok')
    const { remote } = await connected(session)
    await sealed(remote, last(), 'fern_stand', { stand: { session: true } })
    await sealed(remote, last(), t, d)
    expect(remote.state).toMatchObject({ token: '', stand: null, error: text })
    expect(session.getItem('zv-fernbedienung-654321')).toBeNull()
    remote.stop()
  })
})
