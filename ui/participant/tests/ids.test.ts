import { describe, expect, it } from 'vitest'
import { newUuid, uuidFromBytes } from '../src/ids'

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

describe('client ids', () => {
  it('are version-4 UUIDs from getRandomValues where randomUUID is missing (plain-http pages)', () => {
    const insecure = { getRandomValues: <T extends ArrayBufferView>(a: T) => globalThis.crypto.getRandomValues(a) }
    const a = newUuid(insecure)
    const b = newUuid(insecure)
    expect(a).toMatch(V4)
    expect(b).toMatch(V4)
    expect(a).not.toBe(b)
  })
  it('set the version and variant bits of any 16 bytes', () => {
    expect(uuidFromBytes(new Uint8Array(16).fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    expect(uuidFromBytes(new Uint8Array(16))).toBe('00000000-0000-4000-8000-000000000000')
  })
  it('use randomUUID where present and the time only without any random source', () => {
    expect(newUuid({ randomUUID: () => 'from-browser' })).toBe('from-browser')
    expect(newUuid({})).toMatch(/^\d+-[0-9a-z]+$/)
  })
})
