// Drawing a name from the course list: names drawn before on this page come up less often.

/** A name's weight: 1 / (1 + times already drawn). */
export const drawWeight = (timesDrawn: number): number => 1 / (1 + Math.max(0, timesDrawn))

/** Draws one name by weight; `random` gives a number in [0, 1). Null when there is nobody. */
export function drawName(names: string[], drawn: ReadonlyMap<string, number>, random: () => number = Math.random): string | null {
  if (names.length === 0) return null
  const weights = names.map((n) => drawWeight(drawn.get(n) ?? 0))
  const total = weights.reduce((a, b) => a + b, 0)
  let r = random() * total
  for (let i = 0; i < names.length; i++) {
    r -= weights[i]
    if (r < 0) return names[i]
  }
  return names[names.length - 1]
}
