// One group's answer as Markdown for the comparison on the wall.

const escapeMd = (s: string) => s.replace(/[\\`*_[\]#<>|~]/g, '\\$&')
const letter = (i: number) => String.fromCharCode(65 + (i % 26))

/**
 * A text stays Markdown; a single choice is its letter in bold; several choices their letters,
 * sorted and joined by ", "; an order is joined by " → "; a number is written for the locale.
 */
export function groupAnswerMarkdown(payload: unknown, choiceIds: unknown[], locale: string): string {
  if (!payload || typeof payload !== 'object') return '—'
  const p = payload as Record<string, unknown>
  const letterOf = (id: unknown) => {
    const i = choiceIds.indexOf(id)
    return i >= 0 ? letter(i) : escapeMd(String(id))
  }
  if (typeof p.choice === 'string') return `**${letterOf(p.choice)}**`
  if (Array.isArray(p.choices)) return p.choices.map(letterOf).sort().join(', ') || '—'
  if (Array.isArray(p.order)) return p.order.map((x) => escapeMd(String(x))).join(' → ')
  if (typeof p.value === 'number' && Number.isFinite(p.value)) return new Intl.NumberFormat(locale).format(p.value)
  if (typeof p.text === 'string') return p.text
  return '—'
}
