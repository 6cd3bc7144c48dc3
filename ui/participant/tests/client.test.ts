import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ParticipantClient } from '../src/client'
import type { Env } from '../src/client_state'
import { base64UrlEncode, openText, importKey, sealText } from '../src/seal'
import { FakeSocket, MemoryStorage, last } from './fakes'

interface Made {
  client: ParticipantClient
  env: Env
  local: MemoryStorage
  session: MemoryStorage
  urls: string[]
  reloads: number[]
}
function make(opts: { hash?: string; meta?: unknown; metaStatus?: number; protocol?: string; local?: MemoryStorage; session?: MemoryStorage } = {}): Made {
  const local = opts.local ?? new MemoryStorage()
  const session = opts.session ?? new MemoryStorage()
  const urls: string[] = []
  const reloads: number[] = []
  const env: Env = {
    location: {
      pathname: '/j/123456',
      search: '',
      hash: opts.hash ?? '',
      origin: 'http://192.168.1.5:8712',
      protocol: opts.protocol ?? 'http:',
      host: '192.168.1.5:8712',
    },
    replaceUrl: (u) => urls.push(u),
    reload: () => reloads.push(Date.now()),
    local: local as unknown as Storage,
    session: session as unknown as Storage,
    WebSocket: FakeSocket as unknown as typeof WebSocket,
    fetch: (async () => new Response(JSON.stringify(opts.meta ?? { mode: 'anonymous', codes: true }), { status: opts.metaStatus ?? 200 })) as typeof fetch,
    now: () => Date.now(),
    random: () => 0.5,
    browserLanguage: 'de-DE',
  }
  return { client: new ParticipantClient(env), env, local, session, urls, reloads }
}
const joins = (s: FakeSocket) =>
  s
    .frames()
    .filter((f) => f.t === 'join')
    .map((f) => f.d)
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  FakeSocket.all = []
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-12-15T10:00:00Z'))
})
afterEach(() => {
  vi.useRealTimers()
})

describe('joining over the LAN', () => {
  it('joins with resume false first and true on every later join of the page', async () => {
    const { client } = make()
    await client.start()
    const first = last()
    expect(first.url).toBe('ws://192.168.1.5:8712/ws')
    first.open()
    expect(joins(first)[0]).toMatchObject({ session_code: '123456', resume: false, name: null, caps: ['media_table', 'app_1_17', 'nonce_time', 'qa_changes'] })
    first.receive('state', { label: 'Teilnehmer 3', phase: 'lobby', answered: [] })
    await client.settled()
    expect(client.state.conn).toBe('connected')
    first.close()
    expect(client.state.conn).toBe('reconnecting')
    expect(client.state.drops).toBe(1)
    await vi.advanceTimersByTimeAsync(500)
    last().open()
    expect(joins(last())[0].resume).toBe(true)
    expect(joins(last())[0].client_id).toBe(joins(first)[0].client_id)
    client.stop()
  })

  it('takes "#r=a007" as device-switch code, removes it from the address and joins with a fresh client id', async () => {
    const local = new MemoryStorage()
    local.setItem('zv_cid_123456', JSON.stringify('old-id'))
    const { client, urls } = make({ hash: '#r=a007&x=1', local })
    expect(urls).toEqual(['/j/123456#x=1'])
    await client.start()
    last().open()
    const join = joins(last())[0]
    expect(join.rejoin_code).toBe('A007')
    expect(join.client_id).not.toBe('old-id')
    expect(JSON.parse(local.getItem('zv_code_123456')!)).toBe('A007')
    client.stop()
  })

  // The LAN host closes the socket after every refused join.
  it.each([
    { what: 'a stale stored code', hash: '', stored: 'B123', sent: 'B123', shown: null, rejoins: true },
    { what: 'a code from "#r="', hash: '#r=a007', stored: null, sent: 'A007', shown: 'code_unknown', rejoins: false },
  ])('after the host refuses $what the page joins again without it', async ({ hash, stored, sent, shown, rejoins }) => {
    const local = new MemoryStorage()
    if (stored) local.setItem('zv_code_123456', JSON.stringify(stored))
    const { client } = make({ hash, local })
    await client.start()
    const first = last()
    first.open()
    expect(joins(first)[0].rejoin_code).toBe(sent)
    first.receive('error', { code: 'code_unknown', message: 'Diese Kennung gibt es in dieser Session nicht.' })
    await client.settled()
    first.close()
    expect(local.getItem('zv_code_123456')).toBeNull()
    expect(client.state.lastError?.code ?? null).toBe(shown)
    expect(client.state.joined).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.all.length > 1).toBe(rejoins)
    // A typed code stops the page on the join form; its button joins without the code.
    if (!rejoins) client.setJoin({ name: '' })
    last().open()
    expect(joins(last())[0]).toMatchObject({ rejoin_code: null, client_id: joins(first)[0].client_id })
    client.stop()
  })

  it('ignores a device-switch code of the wrong form', async () => {
    const { client, urls, local } = make({ hash: '#r=a07' })
    expect(urls).toEqual(['/j/123456'])
    expect(local.getItem('zv_code_123456')).toBeNull()
    client.stop()
  })

  it('shows a broken link on 404 and never opens a socket, also when woken', async () => {
    const { client } = make({ metaStatus: 404 })
    await client.start()
    expect(client.state.linkBroken).toBe(true)
    client.wake()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.all).toHaveLength(0)
    client.stop()
  })

  it('waits for the join form when the mode needs a name, then joins with it', async () => {
    const { client } = make({ meta: { mode: 'pseudonym', participants: [] } })
    await client.start()
    expect(FakeSocket.all).toHaveLength(0)
    client.setJoin({ name: '  Fuchs ' })
    last().open()
    expect(joins(last())[0]).toMatchObject({ name: 'Fuchs', participant_id: null, matrikel: null })
    client.stop()
  })
})

describe('reconnecting', () => {
  async function joined() {
    const m = make()
    await m.client.start()
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [] })
    await m.client.settled()
    return m
  }

  it('after a suspension shows the host as away and tries every 15 s, every 60 s after ten minutes', async () => {
    const { client } = await joined()
    last().receive('session_suspended')
    await client.settled()
    expect(client.state.phase).toBe('suspended')
    last().close()
    expect(client.state.hostAway).toBe(true)
    const count = () => FakeSocket.all.length
    const n = count()
    await vi.advanceTimersByTimeAsync(14_999)
    expect(count()).toBe(n)
    await vi.advanceTimersByTimeAsync(1)
    expect(count()).toBe(n + 1)
    // The host counts as away since 60,001 ms before the suspension; fail attempts until that
    // makes more than ten minutes.
    const awaySince = new Date('2026-12-15T10:00:00Z').getTime() - 60_001
    while (Date.now() - awaySince <= 600_000) {
      last().close()
      await vi.advanceTimersByTimeAsync(15_000)
    }
    last().close()
    const before = count()
    await vi.advanceTimersByTimeAsync(59_999)
    expect(count()).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    expect(count()).toBe(before + 1)
    // Back: the socket opens, a state arrives; a later short loss uses the 500 ms step.
    last().open()
    expect(client.state.hostAway).toBe(false)
    last().receive('state', { label: 'x', phase: 'active', answered: [] })
    await client.settled()
    last().close()
    const again = count()
    await vi.advanceTimersByTimeAsync(500)
    expect(count()).toBe(again + 1)
    client.stop()
  })

  it('closes a socket that has been silent for more than 30 s', async () => {
    const { client } = await joined()
    const s = last()
    await vi.advanceTimersByTimeAsync(29_000)
    expect(s.readyState).toBe(1)
    await vi.advanceTimersByTimeAsync(6_000)
    expect(s.readyState).toBe(3)
    client.stop()
  })

  it('answers every ping with pong', async () => {
    const { client } = await joined()
    last().receive('ping')
    await client.settled()
    // A message without payload goes without "d": the host refuses an empty object there.
    expect(last().frames().at(-1)).toEqual({ v: 2, t: 'pong' })
    client.stop()
  })

  it('reloads once on "version" after joining; a second one within 300 s only stops', async () => {
    const session = new MemoryStorage()
    const a = make({ session })
    await a.client.start()
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [] })
    last().receive('error', { code: 'version', message: '' })
    await a.client.settled()
    expect(a.reloads).toHaveLength(1)
    a.client.stop()

    await vi.advanceTimersByTimeAsync(1000)
    const b = make({ session })
    await b.client.start()
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [] })
    last().receive('error', { code: 'version', message: '' })
    await b.client.settled()
    expect(b.reloads).toHaveLength(0)
    const sockets = FakeSocket.all.length
    last().close()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(FakeSocket.all.length).toBe(sockets)
    b.client.stop()
  })

  it('stops after a fatal join error and forgets the name for "name_taken"', async () => {
    const { client, local } = make({ meta: { mode: 'pseudonym' } })
    await client.start()
    client.setJoin({ name: 'Ada' })
    last().open()
    last().receive('error', { code: 'name_taken', message: 'vergeben' })
    await client.settled()
    expect(client.state.lastError).toEqual({ code: 'name_taken', message: 'vergeben' })
    expect(local.getItem('zv_name_123456')).toBeNull()
    const n = FakeSocket.all.length
    last().close()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(FakeSocket.all.length).toBe(n)
    client.stop()
  })
})

describe('answers over the connection', () => {
  it('resends a pending answer with the same submit id after the next state, and forgets it on ack', async () => {
    const { client, local } = make()
    await client.start()
    last().open()
    const question = { sq_id: 5, qtype: 'open', title: 'T', body_md: '', options: {}, server_now_ms: Date.now() }
    last().receive('state', { label: 'x', phase: 'active', answered: [], active: question })
    await client.settled()
    client.sendAnswer(5, { text: 'Hallo' })
    await flush()
    const first = last()
      .frames()
      .find((f) => f.t === 'answer_submit')!.d
    last().close()
    await vi.advanceTimersByTimeAsync(600)
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [], active: question })
    await client.settled()
    const again = last()
      .frames()
      .find((f) => f.t === 'answer_submit')!.d
    expect(again.submit_id).toBe(first.submit_id)
    expect(again.payload).toEqual({ text: 'Hallo' })
    expect(JSON.parse(local.getItem('zv_pending_123456')!)).toHaveProperty('5')
    last().receive('answer_ack', { submit_id: first.submit_id })
    await client.settled()
    expect(client.state.answered['5']).toBe(true)
    expect(JSON.parse(local.getItem('zv_pending_123456')!)).toEqual({})
    client.stop()
  })

  it('orders each new answer above the last, on the host clock, across a clock set back and a reload', async () => {
    const { client, local } = make()
    await client.start()
    last().open()
    const question = { sq_id: 5, qtype: 'open', title: 'T', body_md: '', options: {} }
    last().receive('state', { label: 'x', phase: 'active', answered: [], active: question, server_now_ms: Date.now() + 60_000 })
    await client.settled()
    const orders = () =>
      last()
        .frames()
        .filter((f) => f.t === 'answer_submit')
        .map((f) => f.d.order as number)
    client.sendAnswer(5, { text: 'eins' })
    await flush()
    const [first] = orders()
    expect(Math.abs(first - (Date.now() + 60_000))).toBeLessThan(1000)
    // The page learns the host's clock is two minutes behind what it thought: still later.
    last().receive('clock', { server_now_ms: Date.now() - 60_000 })
    await client.settled()
    client.sendAnswer(5, { text: 'zwei' })
    await flush()
    const second = orders()[1]
    expect(second).toBeGreaterThan(first)
    // The pending answer goes again with its own order after a reconnect.
    last().close()
    await vi.advanceTimersByTimeAsync(600)
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [], active: question })
    await client.settled()
    expect(orders()).toEqual([second])
    client.stop()
    // The page loaded again on the same device goes on above it.
    const again = make({ local })
    await again.client.start()
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [], active: question, server_now_ms: Date.now() - 60_000 })
    await again.client.settled()
    again.client.sendAnswer(5, { text: 'drei' })
    await flush()
    expect(orders().at(-1)).toBeGreaterThan(second)
    again.client.stop()
  })

  it('shows a rejection and removes an answer that was never accepted', async () => {
    const { client } = make()
    await client.start()
    last().open()
    last().receive('state', { label: 'x', phase: 'active', answered: [] })
    await client.settled()
    client.sendAnswer(9, { choice: 1 })
    await flush()
    last().receive('upload_rejected', { sq_id: 9, reason: 'big' })
    last().receive('error', { code: 'answer_rejected', message: '', sq_id: 9 })
    await client.settled()
    expect(client.state.rejected).toEqual({ sq_id: 9, upload: 'big' })
    expect(client.state.myAnswers['9']).toBeUndefined()
    expect(client.state.log[0]).toMatchObject({ kind: 'warn', key: 'logRejected' })
    client.stop()
  })
})

describe('relay mode', () => {
  const keyBytes = new Uint8Array(32).map((_, i) => i)
  const k = base64UrlEncode(keyBytes)

  it('greets the relay, seals every message and handles sealed frames in order', async () => {
    const { client } = make({ hash: `#k=${k}`, protocol: 'https:' })
    const key = await importKey(k)
    await client.start()
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1))
    const s = last()
    expect(s.url).toBe('wss://192.168.1.5:8712/relay')
    s.open()
    const hello = s.frames()[0]
    expect(hello).toMatchObject({ v: 2, t: 'hello', d: { role: 'participant', room: '123456' } })
    expect(s.sent.join('')).not.toContain(k)
    s.receive('hello_ok', { files: true, up: 'tok' })
    const seal = async (t: string, d: unknown) => ({ payload: await sealText(key, JSON.stringify({ v: 2, t, d })) })
    s.receive('msg', await seal('meta', { mode: 'anonymous', codes: true }))
    s.receive('error', { code: 'hello_timeout' })
    s.receive('msg', await seal('state', { label: 'Gruppe 2', phase: 'active', answered: [] }))
    s.receive('msg', await seal('question_open', { sq_id: 1, qtype: 'poll', title: 'Q', body_md: '', options: {}, server_now_ms: Date.now() }))
    await client.settled()
    await flush()
    expect(client.state.question?.sq_id).toBe(1)
    const msgs = s.frames().filter((f) => f.t === 'msg')
    const inner = await Promise.all(msgs.map((m) => openText(key, m.d.payload).then((x) => JSON.parse(x))))
    // A sealed pong first: the relay keeps a place only for a browser that holds the key.
    expect(inner.map((m) => m.t)).toEqual(['pong', 'meta_request', 'join'])
    expect(inner[1]).toEqual({ v: 2, t: 'meta_request' })
    expect(inner[2].d.caps).toEqual(['media_table', 'media_files', 'app_1_17', 'nonce_time', 'qa_changes'])
    expect(client.state.lastError).toBeNull()
    client.stop()
  })

  it('sends sealed frames in the order they were asked for when an earlier one seals slower', async () => {
    const { client } = make({ hash: `#k=${k}`, protocol: 'https:' })
    const key = await importKey(k)
    await client.start()
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1))
    const s = last()
    s.open()
    const encrypt = crypto.subtle.encrypt.bind(crypto.subtle)
    let calls = 0
    // The first text takes longer to seal than the ones after it.
    const spy = vi.spyOn(crypto.subtle, 'encrypt').mockImplementation(async (...a: Parameters<SubtleCrypto['encrypt']>) => {
      if (calls++ === 0) await new Promise((r) => setTimeout(r, 40))
      return encrypt(...a)
    })
    try {
      s.receive('hello_ok', { files: false })
      for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(20)
      await client.settled()
      const msgs = s.frames().filter((f) => f.t === 'msg')
      const inner = await Promise.all(msgs.map((m) => openText(key, m.d.payload).then((x) => JSON.parse(x))))
      expect(inner.map((m) => m.t)).toEqual(['pong', 'meta_request'])
    } finally {
      spy.mockRestore()
      client.stop()
    }
  })

  it('never sends a frame over 131,072 characters and rejects that answer as too large', async () => {
    const { client } = make({ hash: `#k=${k}`, protocol: 'https:' })
    const key = await importKey(k)
    await client.start()
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1))
    const s = last()
    s.open()
    s.receive('hello_ok', { files: false })
    s.receive('msg', { payload: await sealText(key, JSON.stringify({ v: 2, t: 'state', d: { label: 'x', phase: 'active', answered: [] } })) })
    await client.settled()
    const before = s.sent.length
    client.sendAnswer(3, { text: 'x'.repeat(120_000) })
    await vi.waitFor(() => expect(client.state.rejected).toEqual({ sq_id: 3, reason: 'too_large' }))
    expect(s.sent.length).toBe(before)
    expect(s.sent.every((f) => f.length <= 131_072)).toBe(true)
    client.stop()
  })

  it('reports a key that cannot be imported and connects nowhere', async () => {
    const { client } = make({ hash: '#k=abc', protocol: 'https:' })
    await client.start()
    await vi.waitFor(() => expect(client.state.lastError?.code).toBe('key'))
    expect(FakeSocket.all).toHaveLength(0)
    client.stop()
  })

  it('names plain http as the cause when the page has no crypto, not the link', async () => {
    const key = base64UrlEncode(new Uint8Array(32).fill(7))
    vi.stubGlobal('isSecureContext', false)
    const subtle = Object.getOwnPropertyDescriptor(globalThis.crypto, 'subtle')
    Object.defineProperty(globalThis.crypto, 'subtle', { value: undefined, configurable: true })
    try {
      const { client } = make({ hash: `#k=${key}`, protocol: 'http:' })
      await client.start()
      await vi.waitFor(() => expect(client.state.lastError?.code).toBe('insecure'))
      expect(client.state.lastError?.message).toContain('https://')
      expect(FakeSocket.all).toHaveLength(0)
      client.stop()
    } finally {
      if (subtle) Object.defineProperty(globalThis.crypto, 'subtle', subtle)
      vi.unstubAllGlobals()
    }
  })
})

describe('media references', () => {
  it('point to the server route, and other addresses only when harmless', () => {
    const { client } = make()
    expect(client.mediaUrl('media/0123456789abcdef0.png')).toBe('/media/0123456789abcdef0.png')
    expect(client.mediaUrl('/media/a.png')).toBe('/media/a.png')
    expect(client.mediaUrl('//evil.example/a.png')).toBe('')
    expect(client.mediaUrl('javascript:alert(1)')).toBe('')
    client.stop()
  })
})

describe('handover', () => {
  it('links to this page with the key and the own code, and draws it as a QR code', async () => {
    const { client } = make({ hash: '#k=abc&x=1' })
    expect(client.uebergabeLink()).toBe('')
    client.state.myCode = 'B123'
    const link = client.uebergabeLink()
    expect(link).toBe('http://192.168.1.5:8712/j/123456#k=abc&x=1&r=B123')
    const { qrSvg } = await import('../src/qr')
    const svg = qrSvg(link)
    expect(svg).toMatch(/^<svg [^>]*viewBox="0 0 (\d+) \1" shape-rendering="crispEdges">/)
    // 49 bytes need version 4 at level M (version 3 holds 42): 33 modules and a quiet zone of 4 on each side.
    expect(svg).toContain('viewBox="0 0 41 41"')
    expect(() => qrSvg('x'.repeat(2400))).toThrow('zu lang')
    client.stop()
  })
})

describe('start', () => {
  it('removes expired review records with their pictures and keeps valid ones', () => {
    const local = new MemoryStorage()
    const now = Date.now()
    const put = (k: string, v: unknown) => local.setItem(k, JSON.stringify(v))
    put('zv_review_111111', { t: now - 1000, bis: now - 1 })
    put('zv_review_111111_img', { t: now - 1000, b: {} })
    put('zv_review_222222', { t: now - 90_000_000 })
    put('zv_review_333333', { t: now - 1000 })
    put('zv_review_444444', { t: now - 90_000_000, bis: now + 1000 })
    make({ local }).client.stop()
    expect([...local.map.keys()].filter((k) => k.startsWith('zv_review_')).sort()).toEqual(['zv_review_333333', 'zv_review_444444'])
  })
})

describe('runs of one session code', () => {
  const q = (sq: number) => ({
    sq_id: sq,
    qtype: 'numeric',
    title: `Frage ${sq}`,
    body_md: '',
    options: {},
    round: 1,
    deadline_ms: null,
    server_now_ms: Date.now(),
    lang: 'de',
  })
  it('drops the pending and own answers of an earlier run instead of resending them into the next', async () => {
    const local = new MemoryStorage()
    const first = make({ local })
    await first.client.start()
    last().open()
    last().receive('state', { label: 'T1', phase: 'active', active: q(1), answered: [], run: 1 })
    await first.client.settled()
    first.client.sendAnswer(1, { value: 3 })
    expect(JSON.parse(local.getItem('zv_pending_123456')!)['1'].payload).toEqual({ value: 3 })
    first.client.stop()

    // The same code on the same device, in the same run: the answer goes out again.
    const again = make({ local })
    await again.client.start()
    last().open()
    last().receive('state', { label: 'T1', phase: 'active', active: q(1), answered: [], run: 1 })
    await again.client.settled()
    expect(
      last()
        .frames()
        .filter((f) => f.t === 'answer_submit')
        .map((f) => f.d.payload),
    ).toEqual([{ value: 3 }])
    again.client.stop()

    // A later session that got the same code: nothing of the earlier one is sent or shown.
    const next = make({ local })
    await next.client.start()
    last().open()
    last().receive('state', { label: 'T1', phase: 'active', active: q(1), answered: [], run: 2 })
    await next.client.settled()
    expect(
      last()
        .frames()
        .filter((f) => f.t === 'answer_submit'),
    ).toEqual([])
    expect(next.client.state.myAnswers).toEqual({})
    expect(JSON.parse(local.getItem('zv_pending_123456')!)).toEqual({})
    expect(JSON.parse(local.getItem('zv_run_123456')!)).toBe(2)
    next.client.stop()
  })
})

describe('review and follow-up', () => {
  const q = {
    sq_id: 4,
    qtype: 'mc_single',
    title: 'Hauptstadt',
    body_md: 'Welche?',
    options: { choices: [{ id: 'a', text_md: 'Rom' }] },
    round: 1,
    deadline_ms: null,
    server_now_ms: Date.now(),
    lang: 'de',
  }
  const reveal = { sq_id: 4, solution_md: 'Rom.', chart: { kind: 'choices', choices: ['a'], counts: [1], respondents: 1, correct: ['a'] } }
  async function joined(local = new MemoryStorage(), hash = '') {
    const m = make({ local, hash })
    await m.client.start()
    last().open()
    last().receive('state', { label: 'T1', phase: 'active', active: q, answered: [], run: 7 })
    await m.client.settled()
    return m
  }
  const stored = (local: MemoryStorage) => JSON.parse(local.getItem('zv_review_123456') ?? 'null')

  it('keeps the review 30 days for a follow-up of 45 days and reopens it ended without a socket', async () => {
    const local = new MemoryStorage()
    const { client } = await joined(local)
    last().receive('followup', { days: 45, items: [{ q, r: reveal }] })
    await client.settled()
    const rec = stored(local)
    expect(rec.bis - Date.now()).toBe(30 * 86_400_000)
    expect(rec.tage).toBe(30)
    expect(rec.e.map((e: { sq_id: number }) => e.sq_id)).toEqual([4])
    last().receive('session_end', {})
    await client.settled()
    expect(stored(local).ende).toBe(true)
    client.stop()

    const sockets = FakeSocket.all.length
    const later = make({ local })
    await later.client.start()
    expect(later.client.state.phase).toBe('ended')
    expect(later.client.state.followupOnly).toBe(true)
    expect(later.client.state.entries).toHaveLength(1)
    expect(FakeSocket.all.length).toBe(sockets)
    later.client.stop()
  })

  it('keeps the key in the stored link while the session runs and removes only it at the end', async () => {
    const local = new MemoryStorage()
    const { client, env } = await joined(local)
    env.location.href = 'https://relay.example/j/123456#k=SECRET&x=1'
    last().receive('followup', { days: 'x', items: [{ q, r: reveal }] })
    await client.settled()
    expect(stored(local).href).toBe('https://relay.example/j/123456#k=SECRET&x=1')
    expect(stored(local).tage).toBe(1)
    last().receive('session_end', {})
    await client.settled()
    expect(stored(local).href).toBe('https://relay.example/j/123456#x=1')
    expect(local.getItem('zv_review_123456')).not.toContain('SECRET')
    client.stop()
  })

  it('drops a record without follow-up at the next start after 24 hours', async () => {
    const local = new MemoryStorage()
    const { client } = await joined(local)
    last().receive('review', { on: true })
    last().receive('reveal', reveal)
    await client.settled()
    expect(stored(local).e).toHaveLength(1)
    client.stop()
    vi.setSystemTime(Date.now() + 86_400_000 - 1)
    make({ local }).client.stop()
    expect(stored(local)).not.toBeNull()
    vi.setSystemTime(Date.now() + 1)
    make({ local }).client.stop()
    expect(stored(local)).toBeNull()
  })

  it('sets verdicts from "score" and empties the review when a state brings another run', async () => {
    const local = new MemoryStorage()
    const { client } = await joined(local)
    last().receive('review', { on: true })
    last().receive('reveal', reveal)
    last().receive('score', { sq_id: 4, correct: true, right: 1, graded: 1 })
    await client.settled()
    expect(stored(local).e[0].ok).toBe(true)
    expect(stored(local).s).toEqual({ right: 1, graded: 1 })
    last().receive('state', { label: 'T1', phase: 'active', active: null, answered: [], run: 8, review: true })
    await client.settled()
    expect(stored(local).e).toEqual([])
    expect(stored(local).run).toBe(8)
    client.stop()
  })
})

describe('wall, pace and files', () => {
  async function joined(local = new MemoryStorage()) {
    const m = make({ local })
    await m.client.start()
    last().open()
    last().receive('state', { label: 'T1', phase: 'active', active: null, answered: [], files: [{ id: 2, files: [] }] })
    await m.client.settled()
    return m
  }
  it('opens the files dialog only for a message with a higher id than ever seen', async () => {
    const local = new MemoryStorage()
    const { client } = await joined(local)
    expect(client.state.filesOpen).toBe(true)
    client.state.filesOpen = false
    last().receive('files', { id: 2, text: 'again', files: [] })
    last().receive('files', { id: 1, text: 'older', files: [] })
    await client.settled()
    expect(client.state.filesOpen).toBe(false)
    expect((client.state.files as Array<{ id: number }>).map((m) => m.id)).toEqual([2, 1])
    last().receive('files', { id: 3, text: 'neu', files: [] })
    await client.settled()
    expect(client.state.filesOpen).toBe(true)
    client.stop()
    const again = await joined(local)
    expect(again.client.state.filesOpen).toBe(false)
    again.client.stop()
  })
  it("keeps the group's key for an answer given in a group, the own for one given alone, across a reload", async () => {
    const local = new MemoryStorage()
    const { client } = await joined(local)
    last().receive('group_info', { round: 1, rounds_total: 1, group_name: 'Gruppe 2', members: ['Anna'], slot: 'group-r1-g2' })
    await client.settled()
    client.sendAnswer(5, { ideas: ['Kugel'] })
    expect(client.state.answeredAs).toEqual({ 5: 'group-r1-g2' })
    last().receive('group_info', { round: 1, rounds_total: 1, group_name: 'Gruppe 2', members: ['Anna'] })
    await client.settled()
    client.sendAnswer(6, { ideas: ['Feder'] })
    expect(client.state.answeredAs).toEqual({ 5: 'group-r1-g2' })
    client.stop()
    const again = await joined(local)
    expect(again.client.state.answeredAs).toEqual({ 5: 'group-r1-g2' })
    again.client.stop()
  })
  it('closes the files panel when the next question or unit opens, not when files come during one', async () => {
    const { client } = await joined()
    expect(client.state.filesOpen).toBe(true)
    last().receive('question_open', { sq_id: 5, qtype: 'mc_single', title: 'Q', options: { choices: [{ id: 1, text_md: 'A' }] } })
    await client.settled()
    expect(client.state.filesOpen).toBe(false)
    last().receive('files', { id: 3, text: 'neu', files: [] })
    await client.settled()
    expect(client.state.filesOpen).toBe(true)
    last().receive('unit_open', { complex_id: 9, questions: [{ sq_id: 6, qtype: 'open', title: 'U' }] })
    await client.settled()
    expect(client.state.filesOpen).toBe(false)
    client.stop()
  })
  it('sends the pace value and keeps it as the own value at once', async () => {
    const { client } = await joined()
    client.sendTempo('ok')
    client.sendTempo('')
    expect(
      last()
        .frames()
        .filter((f) => f.t === 'tempo')
        .map((f) => f.d.value),
    ).toEqual(['ok', ''])
    expect((client.state.tempo as { mine: string }).mine).toBe('')
    client.stop()
  })
  it('turns a post that cannot go out into an offline reply', async () => {
    const { client } = await joined()
    last().close()
    expect(await client.askQuestion('Warum?', '')).toBe(false)
    expect(client.state.qaReply).toMatchObject({ ok: false, offline: true })
    client.stop()
  })
})

describe('messages without payload', () => {
  it.each([
    ['createGroup', 'group_create'],
    ['leaveGroup', 'group_leave'],
  ] as const)('%s sends "%s" without "d"', async (op, t) => {
    const { client } = make()
    await client.start()
    last().open()
    client[op]()
    expect(last().frames().at(-1)).toEqual({ v: 2, t })
    client.stop()
  })
})
