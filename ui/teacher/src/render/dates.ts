// A stored time (SQLite's "YYYY-MM-DD HH:MM:SS" in UTC, or ISO) as a short local date.
export function shortDate(s: string | null | undefined, locale: string): string {
  if (!s) return ''
  const d = new Date(s.includes('T') || s.includes('Z') ? s : s.replace(' ', 'T') + 'Z')
  return Number.isNaN(d.getTime()) ? s : d.toLocaleDateString(locale)
}
