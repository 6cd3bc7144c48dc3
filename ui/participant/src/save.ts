// Printing and saving the review: the print rule for browsers that cannot print, and the
// standalone file with every picture embedded.
import { isInAppBrowser, reviewDocument, reviewFileName } from './review'

function asDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader()
    r.onload = () => resolve(String(r.result))
    r.onerror = () => reject(r.error)
    r.readAsDataURL(blob)
  })
}

/** Prints; resolves false when the hint must be shown instead. */
export async function printReview(): Promise<boolean> {
  if (typeof window.print !== 'function' || isInAppBrowser(navigator.userAgent)) return false
  let before = false
  const mark = () => (before = true)
  window.addEventListener('beforeprint', mark)
  const t0 = performance.now()
  window.print()
  const lasted = performance.now() - t0
  if (lasted > 400 || before || !('onbeforeprint' in window)) {
    window.removeEventListener('beforeprint', mark)
    return true
  }
  await new Promise((r) => setTimeout(r, 1500))
  window.removeEventListener('beforeprint', mark)
  return before
}

/** Downloads the review held in `root` as a standalone page. */
export async function saveReview(root: HTMLElement, lang: string, title: string, startMs: number): Promise<void> {
  const copy = root.cloneNode(true) as HTMLElement
  copy.querySelectorAll('.katex-html, .no-print, button').forEach((el) => el.remove())
  for (const img of [...copy.querySelectorAll('img')]) {
    const src = img.getAttribute('src') ?? ''
    if (src.startsWith('data:')) continue
    try {
      const res = await fetch(src)
      img.setAttribute('src', await asDataUrl(await res.blob()))
    } catch {
      img.remove()
    }
  }
  const html = reviewDocument(copy.innerHTML, lang, title)
  const url = URL.createObjectURL(new Blob([html], { type: 'text/html;charset=utf-8' }))
  const a = document.createElement('a')
  a.href = url
  a.download = reviewFileName(startMs)
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 10_000)
}
