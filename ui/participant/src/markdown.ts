// Question texts: markdown-it without HTML, plain-text links and kept line breaks, plus the
// rules of this page (a lone "1." stays text, picture sizes, media references, math).
import MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import { ref } from 'vue'
// The teacher's interface reads stored texts the same way; one reader serves both pages.
import { storedToMarkdown } from '../../teacher/src/render/storedText'

type Katex = typeof import('katex').default
let katex: Katex | null = null
let loading: Promise<void> | null = null
/** Raised when the math typesetter has arrived, so texts render again. */
export const mathTick = ref(0)

/** Whether a text has two dollar signs with at least one character between them. */
export const needsMath = (text: string) => /\$[^$]+\$/.test(text) || /\$\$.+?\$\$/s.test(text)

export function loadMath(): Promise<void> {
  if (!loading)
    loading = Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([m]) => {
      katex = m.default
      mathTick.value++
    })
  return loading
}

const SIZE_WORDS: Record<string, string> = {
  original: 'orig',
  klein: 'sm',
  small: 'sm',
  mittel: 'md',
  medium: 'md',
  groß: 'lg',
  gross: 'lg',
  large: 'lg',
  'sehr groß': 'xl',
  'sehr gross': 'xl',
  'extra large': 'xl',
}
export function sizeWord(text: string): string | null {
  return SIZE_WORDS[text.trim().toLowerCase().replace(/\s+/g, ' ')] ?? null
}

const LIST_LINE = /^ {0,3}\d{1,9}[.)](?=[ \t]|$)/

/** A lone line that looks like an ordered-list item keeps its number as text. */
function einzelliste(state: StateCore): void {
  const lines = state.src.split('\n')
  const hits = lines.map((l, i) => (LIST_LINE.test(l) ? i : -1)).filter((i) => i >= 0)
  if (hits.length !== 1) return
  const i = hits[0]
  lines[i] = lines[i].replace(/^( {0,3}\d{1,9})([.)])/, '$1\\$2')
  state.src = lines.join('\n')
}

/** Picture titles in typographic quotes become straight ones; a bare size word becomes the title. */
function imageSizes(state: StateCore): void {
  state.src = state.src.replace(
    /(!\[[^\]]*\]\(\s*[^\s()]+)\s+(?:„([^“”"]*)[“”]|“([^”"]*)”|([^()"'„“”]+?))\s*\)/g,
    (all, head: string, low?: string, high?: string, bare?: string) => {
      const title = low ?? high
      if (title !== undefined) return `${head} "${title}")`
      if (bare !== undefined && sizeWord(bare)) return `${head} "${bare.trim()}")`
      return all
    },
  )
}

const GOOD_DATA = /^data:image\/(gif|png|jpeg|webp|svg\+xml);/i
const BAD_PROTO = /^(vbscript|javascript|file|data):/i

/** Math between dollar signs (see needsMath for when the typesetter is loaded). */
function mathInline(state: StateInline, silent: boolean): boolean {
  const src = state.src
  const start = state.pos
  if (src[start] !== '$') return false
  const display = src[start + 1] === '$'
  if (display) {
    const end = src.indexOf('$$', start + 2)
    if (end < 0 || end === start + 2) return false
    if (!silent) {
      const t = state.push('math', 'math', 0)
      t.content = src.slice(start + 2, end)
      t.meta = { display: true }
    }
    state.pos = end + 2
    return true
  }
  const before = start > 0 ? src[start - 1] : ''
  if (/[\p{L}\p{N}\\$]/u.test(before)) return false
  let end = start + 1
  while ((end = src.indexOf('$', end)) >= 0 && src[end - 1] === '\\') end++
  if (end < 0) return false
  const content = src.slice(start + 1, end)
  if (!content || /^\s|\s$/.test(content) || /\n\s*\n/.test(content) || /\d/.test(src[end + 1] ?? '')) return false
  if (!silent) {
    const t = state.push('math', 'math', 0)
    t.content = content
    t.meta = { display: false }
  }
  state.pos = end + 1
  return true
}

export type MediaResolver = (ref: string) => string

export function createMarkdown(resolveMedia: MediaResolver = (r) => `/${r}`): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: true })
  md.validateLink = (url: string) => {
    const s = url.trim()
    return !BAD_PROTO.test(s) || GOOD_DATA.test(s)
  }
  md.core.ruler.after('normalize', 'einzelliste', einzelliste)
  md.core.ruler.after('normalize', 'zv_img_size', imageSizes)
  md.inline.ruler.after('escape', 'math', mathInline)
  md.renderer.rules.math = (tokens, i) => {
    const { content, meta } = tokens[i]
    const source = meta.display ? `$$${content}$$` : `$${content}$`
    if (!katex) return md.utils.escapeHtml(source)
    try {
      return katex.renderToString(content, { displayMode: meta.display, throwOnError: true, trust: false })
    } catch {
      return md.utils.escapeHtml(source)
    }
  }
  md.renderer.rules.image = (tokens, i, options, _env, self) => {
    const token = tokens[i]
    const title = token.attrGet('title')
    const size = title ? sizeWord(title) : null
    if (size) token.attrs = (token.attrs ?? []).filter(([k]) => k !== 'title')
    token.attrJoin('class', `zv-img-${size ?? 'lg'}`)
    const src = token.attrGet('src') ?? ''
    if (src.startsWith('media/')) token.attrSet('src', resolveMedia(src))
    token.attrSet('alt', self.renderInlineAsText(token.children ?? [], options, _env))
    return self.renderToken(tokens, i, options)
  }
  const linkOpen = md.renderer.rules.link_open ?? ((t, i, o, _e, s) => s.renderToken(t, i, o))
  md.renderer.rules.link_open = (tokens, i, options, env, self) => {
    tokens[i].attrSet('target', '_blank')
    tokens[i].attrSet('rel', 'noopener noreferrer')
    return linkOpen(tokens, i, options, env, self)
  }
  return md
}

const shared = { md: createMarkdown() }
export function setMediaResolver(resolve: MediaResolver): void {
  shared.md = createMarkdown(resolve)
}

/** A block text as HTML, read in its stored format first; loads the math typesetter when the text needs it. */
export function renderMarkdown(text: string): string {
  const src = storedToMarkdown(text ?? '')
  if (needsMath(src) && !katex) void loadMath()
  return shared.md.render(src)
}

/** An inline text (choice, item, statement): the same without one surrounding paragraph. */
export function renderInline(text: string): string {
  const html = renderMarkdown(text).trim()
  const m = /^<p>([\s\S]*)<\/p>$/.exec(html)
  return m && !m[1].includes('<p>') ? m[1] : html
}

/** TeX typeset by KaTeX once it is loaded; until then the escaped source. */
export function mathHtml(tex: string): string {
  if (!katex) return tex.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`)
  return katex.renderToString(tex, { throwOnError: false, trust: false })
}
