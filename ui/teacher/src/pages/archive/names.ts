// Participants' names as the analysis shows them: the names, or numbered placeholders that stay the
// same for a person within the view.
export function anonymousLabels(keys: (number | string)[], word: string): Map<number | string, string> {
  const out = new Map<number | string, string>()
  for (const k of keys) if (!out.has(k)) out.set(k, `${word} ${out.size + 1}`)
  return out
}
