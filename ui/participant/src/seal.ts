// End-to-end sealing of relay payloads: AES-GCM with the session key, a 12-byte IV in front of
// ciphertext and tag, written as URL-safe base64 without padding. A payload to the host carries
// a stamped IV: bytes 0-5 the host's clock as this page estimates it (milliseconds since the
// epoch, big-endian), bytes 6-11 random; the host judges the payload's age by it.
/** The join's word that says this page stamps its nonces with the host's clock. */
export const STAMPED_NONCES = 'nonce_time'

export function base64UrlEncode(bytes: Uint8Array): string {
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

export function base64UrlDecode(text: string): Uint8Array {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url')
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4)
  const bin = atob(b64)
  return Uint8Array.from(bin, (c) => c.charCodeAt(0))
}

/** Imports the key of the link fragment; throws when it is not 32 bytes. */
export async function importKey(text: string): Promise<CryptoKey> {
  const raw = base64UrlDecode(text)
  if (raw.length !== 32) throw new Error('key length')
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt'])
}

export const STAMP_BYTES = 6
/** Characters of a sealed text that are exactly its IV. */
export const NONCE_TEXT = 16

/** An IV stamped with `hostNowMs` (whole milliseconds, 48 bits) and six random bytes. */
export function stampedIv(hostNowMs: number, random = crypto.getRandomValues(new Uint8Array(12 - STAMP_BYTES))): Uint8Array {
  const iv = new Uint8Array(12)
  let t = Math.max(0, Math.floor(hostNowMs))
  for (let i = STAMP_BYTES - 1; i >= 0; i--) {
    iv[i] = t % 256
    t = Math.floor(t / 256)
  }
  iv.set(random.subarray(0, 12 - STAMP_BYTES), STAMP_BYTES)
  return iv
}

/** The host time a sealed text's IV was stamped with. */
export function stampOf(sealed: string): number {
  const iv = base64UrlDecode(sealed.slice(0, NONCE_TEXT))
  let t = 0
  for (let i = 0; i < STAMP_BYTES; i++) t = t * 256 + iv[i]
  return t
}

export async function sealBytes(key: CryptoKey, plain: Uint8Array, iv = crypto.getRandomValues(new Uint8Array(12))): Promise<Uint8Array> {
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain))
  const out = new Uint8Array(12 + ct.length)
  out.set(iv)
  out.set(ct, 12)
  return out
}

export async function openBytes(key: CryptoKey, sealed: Uint8Array): Promise<Uint8Array> {
  if (sealed.length < 28) throw new Error('too short')
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: sealed.subarray(0, 12) }, key, sealed.subarray(12))
  return new Uint8Array(plain)
}

/** Sealed under a random IV, or one stamped with the host's time when it is given (a payload to the host). */
export async function sealText(key: CryptoKey, text: string, hostNowMs?: number): Promise<string> {
  const iv = hostNowMs === undefined ? undefined : stampedIv(hostNowMs)
  return base64UrlEncode(await sealBytes(key, new TextEncoder().encode(text), iv))
}

export async function openText(key: CryptoKey, sealed: string): Promise<string> {
  return new TextDecoder('utf-8', { fatal: true }).decode(await openBytes(key, base64UrlDecode(sealed)))
}

/**
 * Runs sealing work one piece after the other: WebCrypto may finish a later text first, and the
 * frames of one connection must leave in the order they were asked for.
 */
export function inOrder(): <T>(work: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve()
  return (work) => {
    const next = tail.then(work)
    tail = next.catch(() => undefined)
    return next
  }
}
