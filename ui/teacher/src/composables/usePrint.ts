// Printing: a document is laid out on sheets in a hidden print area and printed by the shell.
import { invoke } from '../bridge'
import { currentLocale, t } from '../i18n'

export interface PrintDocument {
  title: string
  subtitle?: string
  /** HTML fragment; its top-level elements are the blocks that are laid out. */
  html: string
}

const AREA_ID = 'zv-druckbereich'
const MIN_SPLIT_PX = 160
const WAIT_MS = 2000
const TIGHTER = ['zv-eng-1', 'zv-eng-2', 'zv-eng-3']

function area(): HTMLElement {
  let el = document.getElementById(AREA_ID)
  if (!el) {
    el = document.createElement('div')
    el.id = AREA_ID
    document.body.appendChild(el)
  }
  return el
}

/** Waits for fonts and images, but never longer than two seconds. */
export async function waitForAssets(root: HTMLElement, maxMs = WAIT_MS): Promise<void> {
  const images = [...root.querySelectorAll('img')].filter((img) => !img.complete)
  const loaded = Promise.all([
    (document as any).fonts?.ready ?? Promise.resolve(),
    ...images.map(
      (img) =>
        new Promise((r) => {
          img.addEventListener('load', r, { once: true })
          img.addEventListener('error', r, { once: true })
        }),
    ),
  ])
  await Promise.race([loaded, new Promise((r) => setTimeout(r, maxMs))])
}

interface Sheet {
  el: HTMLElement
  body: HTMLElement
}

class Paginator {
  sheets: Sheet[] = []
  constructor(
    private root: HTMLElement,
    private doc: PrintDocument,
  ) {}

  get current(): Sheet {
    return this.sheets[this.sheets.length - 1]
  }

  newSheet(): Sheet {
    const el = document.createElement('section')
    el.className = 'zv-blatt'
    const n = this.sheets.length + 1
    const head = document.createElement('header')
    head.className = 'zv-blatt__kopf'
    const title = document.createElement('span')
    title.textContent = n > 1 ? this.doc.title : ''
    const mark = document.createElement('span')
    mark.className = 'zv-blatt__marke'
    mark.textContent = t('print.product')
    head.append(title, mark)
    const body = document.createElement('div')
    body.className = 'zv-blatt__inhalt'
    const foot = document.createElement('footer')
    foot.className = 'zv-blatt__fuss'
    foot.textContent = t('print.page', { nr: n })
    el.append(head, body, foot)
    this.root.appendChild(el)
    const sheet = { el, body }
    this.sheets.push(sheet)
    return sheet
  }

  pageHeight(): number {
    return this.current.body.clientHeight
  }
  /** Height taken by the content so far (the body itself always reports at least its own height). */
  used(): number {
    const body = this.current.body
    const last = body.lastElementChild
    if (!last) return 0
    const margin = parseFloat(getComputedStyle(last).marginBottom) || 0
    return last.getBoundingClientRect().bottom + margin - body.getBoundingClientRect().top
  }
  overflows(): boolean {
    return this.current.body.scrollHeight > this.current.body.clientHeight + 1
  }
  empty(): boolean {
    return this.current.body.childElementCount === 0
  }

  /** How much of the page a block may take and still be moved as a whole, or 0 for "split it". */
  keepLimit(block: HTMLElement, startsAt: number): number {
    const page = this.pageHeight()
    if (block.matches('.zv-druck-frage')) return page / 3
    if (block.matches('.zv-druck-karte')) return startsAt > page * 0.75 ? 0 : page / 3
    if (block.matches('.zv-druck-szenario')) return page / 2
    if (block.matches('.zv-druck-raster, .row, .zv-druck-zeile')) return page
    return page / 4
  }

  place(block: HTMLElement): void {
    const startsAt = this.used()
    this.current.body.appendChild(block)
    if (block.tagName === 'TABLE') this.tighten(block as HTMLTableElement)
    if (!this.overflows()) return
    const height = block.getBoundingClientRect().height
    const room = this.pageHeight() - startsAt
    // Small enough to stay together: move it whole to the next sheet.
    if (!this.empty() && this.current.body.childElementCount > 1 && height <= this.keepLimit(block, startsAt)) {
      block.remove()
      this.nextSheetCarryingHeading()
      this.place(block)
      return
    }
    if (room >= MIN_SPLIT_PX || this.current.body.childElementCount === 1) {
      const rest = this.split(block)
      if (rest) {
        this.nextSheetCarryingHeading()
        this.place(rest)
        return
      }
    }
    if (this.current.body.childElementCount > 1) {
      block.remove()
      this.nextSheetCarryingHeading()
      this.place(block)
    }
    // A block that cannot be split and is larger than a page stays where it is.
  }

  /** Opens the next sheet; a heading left at the foot of the current sheet moves along. */
  nextSheetCarryingHeading(): void {
    const last = this.current.body.lastElementChild as HTMLElement | null
    const carry = last && /^H[1-6]$/.test(last.tagName) && this.current.body.childElementCount > 1 ? last : null
    carry?.remove()
    this.newSheet()
    if (carry) this.current.body.appendChild(carry)
  }

  /** Moves what does not fit into a new block of the same kind and returns it (null when nothing could be split). */
  split(block: HTMLElement): HTMLElement | null {
    if (block.tagName === 'TABLE') return this.splitTable(block as HTMLTableElement)
    const isList = block.tagName === 'OL' || block.tagName === 'UL'
    const children = [...block.children] as HTMLElement[]
    if (children.length < 2) return null
    const rest = block.cloneNode(false) as HTMLElement
    while (this.overflows() && block.children.length > 1) rest.prepend(block.lastElementChild!)
    if (rest.children.length === 0) return null
    if (isList && block.tagName === 'OL') {
      const start = Number((block as HTMLOListElement).start || 1)
      ;(rest as HTMLOListElement).start = start + block.children.length
    }
    return rest
  }

  splitTable(table: HTMLTableElement): HTMLElement | null {
    const body = table.tBodies[0]
    if (!body || body.rows.length < 2) return null
    const rest = table.cloneNode(false) as HTMLTableElement
    if (table.tHead) rest.appendChild(table.tHead.cloneNode(true))
    const restBody = body.cloneNode(false) as HTMLTableSectionElement
    rest.appendChild(restBody)
    while (this.overflows() && body.rows.length > 1) restBody.prepend(body.rows[body.rows.length - 1])
    if (restBody.rows.length === 0) return null
    if (table.caption) {
      const original = table.dataset.caption ?? table.caption.textContent ?? ''
      rest.dataset.caption = original
      const cap = document.createElement('caption')
      cap.textContent = t('print.continued', { caption: original })
      rest.prepend(cap)
    }
    return rest
  }

  /** Tables wider than the page get tighter styles until they fit. */
  tighten(table: HTMLTableElement): void {
    const width = this.current.body.clientWidth
    for (const cls of TIGHTER) {
      if (table.scrollWidth <= width) return
      table.classList.add(cls)
    }
  }
}

/** Lays a document out on sheets in the print area; returns the number of sheets. */
export function paginate(doc: PrintDocument, root: HTMLElement = area()): number {
  root.replaceChildren()
  const source = document.createElement('div')
  source.innerHTML = doc.html
  const p = new Paginator(root, doc)
  p.newSheet()
  const titleBlock = document.createElement('div')
  titleBlock.className = 'zv-druck-titel'
  const h = document.createElement('h1')
  h.textContent = doc.title
  titleBlock.appendChild(h)
  if (doc.subtitle) {
    const sub = document.createElement('p')
    sub.className = 'zv-druck-untertitel'
    sub.textContent = doc.subtitle
    titleBlock.appendChild(sub)
  }
  p.current.body.appendChild(titleBlock)
  for (const block of [...source.children] as HTMLElement[]) p.place(block)
  return p.sheets.length
}

/** Prepares the print area for a document; the caller prints and then calls the returned cleanup. */
export async function preparePrint(doc: PrintDocument): Promise<() => void> {
  const root = area()
  root.setAttribute('lang', currentLocale())
  root.innerHTML = `<div class="zv-druck-quelle">${doc.html}</div>`
  document.documentElement.classList.add('zv-drucken')
  await waitForAssets(root)
  paginate(doc, root)
  return () => {
    document.documentElement.classList.remove('zv-drucken')
    root.replaceChildren()
  }
}

/** The printing pipeline: lay out, then print (or save as PDF when a path is given). */
export async function printDocument(doc: PrintDocument, pdfPath?: string): Promise<void> {
  const cleanup = await preparePrint(doc)
  try {
    if (pdfPath) {
      await invoke('print_window_pdf', { path: pdfPath })
    } else {
      try {
        await invoke('print_window')
      } catch {
        window.print()
      }
    }
  } finally {
    cleanup()
  }
}

export function usePrint() {
  return { print: printDocument, paginate }
}

/** The print self-test of the diagnostics: a given HTML document through the same pipeline. */
export function installPrintHook(): void {
  ;(window as any).__zvDruckprobe = (html: string, pdfPath?: string) => printDocument({ title: document.title || 'ZentaVio', html }, pdfPath)
}
