// Question texts as earlier imports stored them: a leading format marker ("[html]", "[moodle]",
// "[markdown]", "[plain]"), HTML markup and entities, a written "\n". They are turned into the
// Markdown the renderers read. HTML goes through the browser's parser into a detached document (no
// script runs, nothing is loaded) and only its text and a few marks are carried over, so no stored
// markup ever reaches a page. The teacher's and the phone's renderers both call this module.

const MARKER = /^\s*\[(html|moodle|markdown|plain)\][ \t]*(?:\r?\n)?/i
// An unescaped tag of the kinds question texts carry, or an unescaped entity: the text is HTML.
const TAG =
  /(?<!\\)<\/?(?:a|b|big|blockquote|br|center|code|div|em|font|h[1-6]|hr|i|img|li|ol|p|pre|s|small|span|strike|strong|sub|sup|table|tbody|td|th|thead|tr|tt|u|ul)(?:\s[^<>]*)?\/?>/i
const ENTITY = /(?<!\\)&(?:[a-z][a-z0-9]{1,31}|#\d{1,7}|#x[0-9a-f]{1,6});/i
// Code spans and fences of a Markdown text: what they show is left alone.
const CODE = /(```[\s\S]*?```|`[^`\n]+`)/
// Cloze gaps show their text as typed: a tag in a gap does not make the text HTML.
const GAP = /(\{\{[^}]*\}\})/
// Formulas: their TeX is left alone.
const MATH = /(\$\$[\s\S]+?\$\$|\$[^$\n]+\$)/

type Format = 'html' | 'markdown' | 'plain'

/** The Markdown to render for a stored question text. */
export function storedToMarkdown(src: string): string {
  const text = src ?? ''
  const marker = MARKER.exec(text)
  const rest = marker ? text.slice(marker[0].length) : text
  const format = formatOf(marker?.[1], rest)
  if (!marker && format === 'markdown' && !/\\n/.test(rest)) return text
  const body = writtenBreaks(rest, format === 'html' ? '<br>' : '\n')
  if (format === 'html') return htmlToMarkdown(body)
  if (format === 'plain') return escapeText(body, true)
  return body
}

function formatOf(marker: string | undefined, text: string): Format {
  const m = marker?.toLowerCase()
  if (m === 'html' || m === 'moodle') return 'html'
  if (m === 'plain') return 'plain'
  if (m === 'markdown') return 'markdown'
  const outsideCode = text
    .split(CODE)
    .filter((_, i) => i % 2 === 0)
    .join(' ')
    .split(GAP)
    .filter((_, i) => i % 2 === 0)
    .join(' ')
  return TAG.test(outsideCode) || ENTITY.test(outsideCode) ? 'html' : 'markdown'
}

/** A written "\n" (not "\\n") outside code and formulas is a line break. */
function writtenBreaks(text: string, lineBreak: string): string {
  return outside(text, CODE, (part) => outside(part, MATH, (p) => p.replace(/(?<!\\)\\n/g, lineBreak)))
}

/** Applies fn to the pieces of text between the matches of a one-group pattern. */
function outside(text: string, pattern: RegExp, fn: (s: string) => string): string {
  return text
    .split(pattern)
    .map((part, i) => (i % 2 === 0 ? fn(part) : part))
    .join('')
}

// Marks the Markdown renderer would read in running text; "$" too for plain texts.
const MARKS = /[\\`*_[\]<>#|~]/g
const MARKS_AND_DOLLAR = /[\\`*_[\]<>#|~$]/g

/** Text shown as it reads: Markdown marks escaped, formulas kept unless the text is plain. */
function escapeText(text: string, plain = false): string {
  const esc = (s: string) =>
    s
      .replace(plain ? MARKS_AND_DOLLAR : MARKS, '\\$&')
      .replace(/^(\s*)(\d+)([.)])/gm, '$1$2\\$3')
      .replace(/^(\s*)([-+])(?=\s)/gm, '$1\\$2')
  return plain ? esc(text) : outside(text, MATH, esc)
}

const SKIP = new Set(['SCRIPT', 'STYLE', 'HEAD', 'TITLE', 'TEMPLATE', 'NOSCRIPT', 'IFRAME', 'OBJECT'])
const BLOCK = new Set(['P', 'DIV', 'BLOCKQUOTE', 'CENTER', 'TABLE', 'TBODY', 'THEAD', 'SECTION', 'ARTICLE', 'FORM'])
const SAFE_LINK = /^(https?:|mailto:)/i

/** HTML to Markdown: text, bold, italics, code, line breaks, paragraphs, lists, links, stored images. */
export function htmlToMarkdown(html: string): string {
  // MathJax's delimiters become the renderer's.
  const tex = html.replace(/\\\(([\s\S]+?)\\\)/g, (_m, t: string) => `$${t.trim()}$`).replace(/\\\[([\s\S]+?)\\\]/g, (_m, t: string) => `$$${t.trim()}$$`)
  const doc = new DOMParser().parseFromString(tex, 'text/html')
  return tidy(children(doc.body))
}

function children(node: Node): string {
  let out = ''
  node.childNodes.forEach((c) => (out += nodeText(c)))
  return out
}

function nodeText(node: Node): string {
  if (node.nodeType === 3) return escapeText((node.textContent ?? '').replace(/[\s\u00a0]+/g, ' '))
  if (node.nodeType !== 1) return ''
  const el = node as Element
  const tag = el.tagName
  if (SKIP.has(tag)) return ''
  if (tag === 'BR') return '\n'
  if (tag === 'HR') return '\n\n---\n\n'
  if (tag === 'B' || tag === 'STRONG' || /^H[1-6]$/.test(tag)) return heading(tag, wrap(children(el), '**'))
  if (tag === 'I' || tag === 'EM') return wrap(children(el), '*')
  if (tag === 'CODE' || tag === 'TT') return codeSpan(el.textContent ?? '')
  if (tag === 'PRE') return `\n\n\`\`\`\n${(el.textContent ?? '').replace(/`{3,}/g, '')}\n\`\`\`\n\n`
  if (tag === 'UL' || tag === 'OL') return list(el, tag === 'OL')
  if (tag === 'A') return link(el)
  if (tag === 'IMG') return image(el)
  if (tag === 'TR') return `${children(el).trim()}\n`
  if (tag === 'TD' || tag === 'TH') return `${children(el).trim()} `
  if (BLOCK.has(tag)) return `\n\n${children(el)}\n\n`
  return children(el)
}

function heading(tag: string, text: string): string {
  return /^H[1-6]$/.test(tag) ? `\n\n${text}\n\n` : text
}

/** A mark around the inner text, with its outer blanks kept outside so that the mark holds. */
function wrap(inner: string, mark: string): string {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(inner)!
  return m[2] ? `${m[1]}${mark}${m[2]}${mark}${m[3]}` : inner
}

function codeSpan(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim()
  if (!t) return ''
  const fence = t.includes('`') ? '``' : '`'
  return `${fence}${fence.length > 1 ? ' ' : ''}${t}${fence.length > 1 ? ' ' : ''}${fence}`
}

function list(el: Element, ordered: boolean): string {
  let n = 0
  const lines: string[] = []
  el.childNodes.forEach((c) => {
    if (c.nodeType !== 1 || (c as Element).tagName !== 'LI') return
    n++
    const lead = ordered ? `${n}. ` : '- '
    const body = tidy(children(c)).replace(/\n/g, `\n${' '.repeat(lead.length)}`)
    lines.push(lead + body)
  })
  return `\n\n${lines.join('\n')}\n\n`
}

function link(el: Element): string {
  const inner = children(el).trim()
  const href = (el.getAttribute('href') ?? '').trim()
  if (!SAFE_LINK.test(href) || /[\s()<>]/.test(href)) return inner
  return `[${inner || escapeText(href)}](${href})`
}

function image(el: Element): string {
  const alt = escapeText((el.getAttribute('alt') ?? '').replace(/\s+/g, ' ').trim())
  const src = (el.getAttribute('src') ?? '').trim()
  if (/^media\/[\w.-]+$/.test(src)) return `![${alt}](${src})`
  return alt ? `\\[${alt}\\]` : ''
}

/** Blank lines at most two, no blanks at line ends, none around the whole. */
function tidy(md: string): string {
  return md
    .split('\n')
    .map((l) => l.replace(/[ \t]+$/, '').replace(/^[ \t]+(?=\S)/, (s) => (s.length >= 2 ? s : '')))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}
