// Every external link leaves through the shell: web and mail addresses open in the system's programs.
import { bridge, invoke } from '../bridge'

export function isExternal(href: string, origin: string): boolean {
  return /^(https?|mailto):/i.test(href) && !href.startsWith(origin)
}

export function openExternal(url: string): void {
  if (bridge().native) invoke('link_open', { url }).catch(() => {})
  else window.open(url, '_blank', 'noopener')
}

export function startExternalLinks(): void {
  document.addEventListener(
    'click',
    (e) => {
      const el = (e.target as HTMLElement | null)?.closest?.('[href]') as HTMLElement | null
      if (!el) return
      const raw = el.getAttribute('href') ?? ''
      if (!isExternal(raw, window.location.origin)) return
      e.preventDefault()
      e.stopPropagation()
      openExternal((el as HTMLAnchorElement).href || raw)
    },
    true,
  )
}
