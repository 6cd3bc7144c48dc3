// The editor's lists of entries: their letters, and moving an entry up or down.
export const letter = (i: number) => String.fromCharCode(65 + (i % 26))

export function move<T>(xs: T[], i: number, d: number) {
  const j = i + d
  if (j < 0 || j >= xs.length) return
  ;[xs[i], xs[j]] = [xs[j], xs[i]]
}
