// Identifiers made in the browser. Client ids are a device's identity (a known id takes the
// device over), so they must be unguessable even on plain-http pages, where randomUUID is missing
// but getRandomValues exists.
type CryptoLike = { randomUUID?: () => string; getRandomValues?: <T extends ArrayBufferView>(a: T) => T }

function currentCrypto(): CryptoLike | undefined {
  return (globalThis as { crypto?: CryptoLike }).crypto
}

/** A version-4 UUID from 16 random bytes. */
export function uuidFromBytes(bytes: Uint8Array): string {
  const b = Uint8Array.from(bytes.subarray(0, 16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

/** A random UUID: randomUUID where present, else built from getRandomValues, else time and Math.random. */
export function newUuid(crypto: CryptoLike | undefined = currentCrypto()): string {
  if (crypto?.randomUUID) return crypto.randomUUID()
  if (crypto?.getRandomValues) return uuidFromBytes(crypto.getRandomValues(new Uint8Array(16)))
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`
}

/** Lower-case hex of `n` random bytes (relay file ids). */
export function randomHex(n: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(n))
  return Array.from(bytes, (x) => x.toString(16).padStart(2, '0')).join('')
}

/** The page instance id: up to ten base-36 characters of a random fraction. */
export function pageInstanceId(): string {
  return Math.random().toString(36).slice(2, 12)
}
