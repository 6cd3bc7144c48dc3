// Tolerant reads of the live snapshot's members: a missing or mistyped member reads as empty.
export const arr = (v: unknown): any[] => (Array.isArray(v) ? v : [])
export const str = (v: unknown) => (typeof v === 'string' ? v : '')
export const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
