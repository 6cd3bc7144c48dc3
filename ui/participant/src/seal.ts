// End-to-end sealing of relay payloads: AES-GCM with the session key, a 12-byte random IV in
// front of ciphertext and tag, written as URL-safe base64 without padding.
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

export async function sealBytes(key: CryptoKey, plain: Uint8Array): Promise<Uint8Array> {
  const iv = crypto.getRandomValues(new Uint8Array(12))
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

export async function sealText(key: CryptoKey, text: string): Promise<string> {
  return base64UrlEncode(await sealBytes(key, new TextEncoder().encode(text)))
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
