// Local storage per session code: JSON values under "zv_" + name + "_" + code. Failing storage
// (private mode) only loses persistence.
export function storageKey(name: string, code: string): string {
  return `zv_${name}_${code}`
}

export function readJson<T>(store: Storage | undefined, key: string, fallback: T): T {
  try {
    const text = store?.getItem(key)
    if (text == null) return fallback
    return JSON.parse(text) as T
  } catch {
    return fallback
  }
}

export function writeJson(store: Storage | undefined, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value))
  } catch {
    /* persistence lost, the page goes on */
  }
}

export function readText(store: Storage | undefined, key: string): string | null {
  try {
    return store?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeText(store: Storage | undefined, key: string, value: string): void {
  try {
    store?.setItem(key, value)
  } catch {
    /* ignored */
  }
}

export function removeKey(store: Storage | undefined, key: string): void {
  try {
    store?.removeItem(key)
  } catch {
    /* ignored */
  }
}

export function safeStorage(kind: 'localStorage' | 'sessionStorage'): Storage | undefined {
  try {
    return (globalThis as unknown as Record<string, Storage>)[kind]
  } catch {
    return undefined
  }
}
