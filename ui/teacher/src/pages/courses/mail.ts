// The mail link to a course's participants, opened by the system's mail program.

export type MailMode = 'bcc' | 'to'

/** Trimmed addresses that contain "@", each once regardless of case, in list order. */
export function mailAddresses(list: readonly (string | null | undefined)[]): string[] {
  const seen = new Set<string>()
  const out: string[] = []
  for (const raw of list) {
    const a = (raw ?? '').trim()
    if (!a.includes('@')) continue
    const key = a.toLowerCase()
    if (seen.has(key)) continue
    seen.add(key)
    out.push(a)
  }
  return out
}

/** The body with the join text after a blank line; either may be empty. */
export function withJoinText(body: string, joinText: string | null | undefined): string {
  if (!joinText) return body
  return body.trim() === '' ? joinText : `${body}\n\n${joinText}`
}

export interface MailParts {
  addresses: readonly string[]
  mode: MailMode
  subject?: string
  body?: string
}

export function mailLink({ addresses, mode, subject = '', body = '' }: MailParts): string {
  const list = encodeURIComponent(addresses.join(','))
  const params: string[] = []
  if (mode === 'bcc' && addresses.length) params.push(`bcc=${list}`)
  if (subject !== '') params.push(`subject=${encodeURIComponent(subject)}`)
  if (body !== '') params.push(`body=${encodeURIComponent(body)}`)
  return `mailto:${mode === 'to' ? list : ''}${params.length ? `?${params.join('&')}` : ''}`
}
