import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ParticipantClient } from '../src/client'
import type { Env } from '../src/client_state'
import { RemoteClient, type RemoteEnv } from '../src/remote'
import { RESEND_SKEW_MS, RESEND_WINDOW_MS, SentPayloads } from '../src/resend'
import { base64UrlEncode, importKey, openText, sealBytes, sealText, stampedIv, stampOf } from '../src/seal'
import { FakeSocket, MemoryStorage, last } from './fakes'

const HOUR = 3_600_000
const k = base64UrlEncode(new Uint8Array(32).map((_, i) => i))

beforeEach(() => {
  FakeSocket.all = []
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2026-12-15T10:00:00Z'))
})
afterEach(() => {
  vi.useRealTimers()
})

describe('the stamped nonce', () => {
  it('writes the host time big-endian in six bytes before six random ones, as the host reads it', async () => {
    // The same sealed text is the host's known answer (its session key test).
    const zero = await crypto.subtle.importKey('raw', new Uint8Array(32), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt'])
    const iv = stampedIv(1_767_225_600_123, Uint8Array.from([1, 2, 3, 4, 5, 6]))
    const sealed = base64UrlEncode(await sealBytes(zero, new TextEncoder().encode('{"v":2,"t":"join"}'), iv))
    expect(sealed).toBe('AZt22qh7AQIDBAUG_9fyaD7is3Jg6mBJgLpL3X6mtq-wFtbpVReaIJWcHiULYg')
    expect(stampOf(sealed)).toBe(1_767_225_600_123)
  })

  it.each([0, 1_767_225_600_123.7, 2 ** 48 - 1])('reads back %d (whole milliseconds) and draws fresh random bytes', async (t) => {
    const key = await importKey(k)
    const a = await sealText(key, 'x', t)
    const b = await sealText(key, 'x', t)
    expect(stampOf(a)).toBe(Math.floor(t))
    expect(a.slice(8, 16)).not.toBe(b.slice(8, 16))
    expect(await openText(key, a)).toBe('x')
  })
})

describe('payloads sent again after the host refused their time', () => {
  const sealedWith = (nonce: string) => nonce + 'rest-of-the-sealed-text'
  it.each([
    ['a payload stamped an hour off', HOUR, 0, 1000, { t: 'join', d: { client_id: 'c' } }],
    ['a payload stamped right: the refused one was a copy', 0, 500, 1000, null],
    ['one off by just the allowed skew', 0, RESEND_SKEW_MS, 1000, null],
    ['one sent longer ago than the host would take it', HOUR, 0, RESEND_WINDOW_MS + 1, null],
  ])('%s', (_what, stampedOffset, hostOffset, after, expected) => {
    const sent = new SentPayloads()
    sent.note(sealedWith('AAAAAAAAAAAAAAAA'), { t: 'join', d: { client_id: 'c' } }, stampedOffset, 10_000)
    expect(sent.refused('AAAAAAAAAAAAAAAA', hostOffset, 10_000 + after)).toEqual(expected)
  })

  it('sends one again at most once, never a second sending, and nothing of an earlier connection', () => {
    const sent = new SentPayloads()
    sent.note(sealedWith('AAAAAAAAAAAAAAAA'), { t: 'answer_submit', d: {} }, HOUR, 0)
    expect(sent.refused('AAAAAAAAAAAAAAAA', 0, 10)).not.toBeNull()
    expect(sent.refused('AAAAAAAAAAAAAAAA', 0, 20)).toBeNull()
    sent.note(sealedWith('BBBBBBBBBBBBBBBB'), { t: 'answer_submit', d: {} }, HOUR, 0, true)
    expect(sent.refused('BBBBBBBBBBBBBBBB', 0, 10)).toBeNull()
    sent.note(sealedWith('CCCCCCCCCCCCCCCC'), { t: 'join', d: {} }, HOUR, 0)
    sent.clear()
    expect(sent.refused('CCCCCCCCCCCCCCCC', 0, 10)).toBeNull()
    sent.note(sealedWith('DDDDDDDDDDDDDDDD'), { t: 'pong', d: {} }, HOUR, 0)
    expect(sent.refused('DDDDDDDDDDDDDDDD', 0, 10)).toBeNull()
  })
})

// Sealing runs on the real Web Crypto, off the faked clock: wait until nothing was sent for 200 ms of real time.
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
async function payloads(s: FakeSocket) {
  const key = await importKey(k)
  const msgs = s.frames().filter((f) => f.t === 'msg')
  return Promise.all(msgs.map(async (m) => ({ ...JSON.parse(await openText(key, m.d.payload)), nonce: m.d.payload.slice(0, 16), stamp: stampOf(m.d.payload) })))
}
async function toPage(s: FakeSocket, t: string, d: unknown) {
  s.receive('msg', { payload: await sealText(await importKey(k), JSON.stringify({ v: 2, t, d })) })
}

function phone(): ParticipantClient {
  const env: Env = {
    location: { pathname: '/j/123456', search: '', hash: `#k=${k}`, origin: 'https://relay.example', protocol: 'https:', host: 'relay.example' },
    replaceUrl: () => undefined,
    reload: () => undefined,
    local: new MemoryStorage() as unknown as Storage,
    session: new MemoryStorage() as unknown as Storage,
    WebSocket: FakeSocket as unknown as typeof WebSocket,
    fetch: (async () => new Response('{}', { status: 404 })) as typeof fetch,
    now: () => Date.now(),
    random: () => 0.5,
    browserLanguage: 'de-DE',
  }
  return new ParticipantClient(env)
}

describe('a relayed phone whose clock is an hour behind the host', () => {
  async function relayed(meta: Record<string, unknown>) {
    const client = phone()
    await client.start()
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1))
    const s = last()
    s.open()
    s.receive('hello_ok', { files: false })
    await toPage(s, 'meta', { mode: 'anonymous', codes: true, ...meta })
    await client.settled()
    await sealing()
    return { client, s }
  }

  it("stamps its first join with the host's time from the meta answer", async () => {
    const { client, s } = await relayed({ server_now_ms: Date.now() + HOUR })
    const join = (await payloads(s)).find((m) => m.t === 'join')
    expect(join).toBeDefined()
    expect(Math.abs(join!.stamp - (Date.now() + HOUR))).toBeLessThan(1000)
    client.stop()
  })

  it("sends a join refused for its time again once, stamped with the host's time", async () => {
    const { client, s } = await relayed({})
    const first = (await payloads(s)).filter((m) => m.t === 'join')
    expect(first).toHaveLength(1)
    expect(Math.abs(first[0].stamp - Date.now())).toBeLessThan(1000)
    await toPage(s, 'clock', { server_now_ms: Date.now() + HOUR, nonce: first[0].nonce })
    await client.settled()
    await sealing()
    const again = (await payloads(s)).filter((m) => m.t === 'join')
    expect(again).toHaveLength(2)
    expect(again[1].d).toEqual(first[0].d)
    expect(Math.abs(again[1].stamp - (Date.now() + HOUR))).toBeLessThan(1000)
    // The same refusal again (a replayed copy), or one of the join stamped right: nothing more.
    await toPage(s, 'clock', { server_now_ms: Date.now() + HOUR, nonce: first[0].nonce })
    await toPage(s, 'clock', { server_now_ms: Date.now() + HOUR, nonce: again[1].nonce })
    await client.settled()
    await sealing()
    expect((await payloads(s)).filter((m) => m.t === 'join')).toHaveLength(2)
    // Its answers carry the host's time from then on.
    await toPage(s, 'state', { label: 'x', phase: 'active', answered: [] })
    await client.settled()
    client.sendAnswer(3, { choice: 'a' })
    await sealing()
    const answer = (await payloads(s)).find((m) => m.t === 'answer_submit')
    expect(Math.abs(answer!.stamp - (Date.now() + HOUR))).toBeLessThan(1000)
    client.stop()
  })
})

describe('the remote page with its clock an hour behind the host', () => {
  it("takes the host's time from the meta answer and sends a refused login again once", async () => {
    const env: RemoteEnv = {
      location: { pathname: '/j/654321', hash: `#k=${k}&fb=1`, protocol: 'https:', host: 'relay.example' },
      session: new MemoryStorage() as unknown as Storage,
      WebSocket: FakeSocket as unknown as typeof WebSocket,
      vibrate: () => undefined,
    }
    const remote = new RemoteClient(env)
    await remote.start()
    const s = last()
    s.open()
    s.receive('hello_ok', {})
    await remote.settled()
    await sealing()
    expect((await payloads(s)).map((m) => m.t)).toEqual(['pong', 'meta_request'])
    await remote.login('123456')
    await sealing()
    const login = (await payloads(s)).filter((m) => m.t === 'fern_anmelden')
    expect(Math.abs(login[0].stamp - Date.now())).toBeLessThan(1000)
    await toPage(s, 'clock', { server_now_ms: Date.now() + HOUR, nonce: login[0].nonce })
    await remote.settled()
    await sealing()
    await toPage(s, 'clock', { server_now_ms: Date.now() + HOUR, nonce: login[0].nonce })
    await remote.settled()
    await sealing()
    const logins = (await payloads(s)).filter((m) => m.t === 'fern_anmelden')
    expect(logins).toHaveLength(2)
    expect(Math.abs(logins[1].stamp - (Date.now() + HOUR))).toBeLessThan(1000)
    // A later meta answer moves the offset the same way.
    await toPage(s, 'meta', { mode: 'anonymous', server_now_ms: Date.now() - HOUR })
    await remote.settled()
    await remote.press('vor')
    await sealing()
    const key = (await payloads(s)).find((m) => m.t === 'fern_taste')
    expect(Math.abs(key!.stamp - (Date.now() - HOUR))).toBeLessThan(1000)
    remote.stop()
  })
})
