// Rendering of content: Markdown without raw HTML, TeX formulas, images from the media store and
// cloze gaps. Every page that shows question content goes through here.
import MarkdownIt from 'markdown-it'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import type Token from 'markdown-it/lib/token.mjs'
import katex from 'katex'
import { clozeHtml, maskedGapHtml, parseGap, parseMaskedGap, type ClozeMode } from './cloze'
import { storedToMarkdown } from './storedText'

export interface RenderOptions {
  /** How cloze gaps ("{{…}}") are shown; without it they stay text. */
  cloze?: ClozeMode
  /** A participant's own text: shown as typed, never read as stored markup or format markers. */
  typed?: boolean
  /** Images not stored yet (an import's preview): their data addresses by the names the text gives them ("media/…"). */
  media?: Record<string, string>
}

interface Env {
  cloze?: ClozeMode
  media?: Record<string, string>
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')

export function formulaHtml(tex: string, display: boolean): string {
  try {
    return katex.renderToString(tex, { displayMode: display, throwOnError: true, output: 'htmlAndMathml' })
  } catch {
    const delim = display ? '$$' : '$'
    return `<code class="zv-formel-fehler">${escapeHtml(delim + tex + delim)}</code>`
  }
}

const OPEN_BLOCKER = /[\p{L}\p{N}\\$]/u

/** Index after a code span starting at i (a run of backticks and its closing run), or i + run. */
function skipCodeSpan(src: string, i: number): number {
  let n = 0
  while (src[i + n] === '`') n++
  const fence = '`'.repeat(n)
  let k = i + n
  while (true) {
    const j = src.indexOf(fence, k)
    if (j < 0) return i + n
    let m = 0
    while (src[j + m] === '`') m++
    if (m === n) return j + n
    k = j + m
  }
}

/** The next unescaped "$" (or "$$") at or after from, skipping code spans; -1 if none. */
function nextDollar(src: string, from: number, double: boolean): number {
  let j = from
  while (j < src.length) {
    const c = src[j]
    if (c === '`') {
      j = skipCodeSpan(src, j)
      continue
    }
    if (c === '$' && src[j - 1] !== '\\' && (!double || src[j + 1] === '$')) return j
    j++
  }
  return -1
}

/** The end of a "$$…$$" formula starting at pos, or -1. */
function displayEnd(src: string, pos: number): number {
  const j = nextDollar(src, pos + 2, true)
  return j > pos + 2 ? j : -1
}

/** The closing "$" of an inline formula opened at pos, or -1 when the rules reject it. */
function inlineEnd(src: string, pos: number): number {
  if (pos > 0 && OPEN_BLOCKER.test(src[pos - 1])) return -1
  const j = nextDollar(src, pos + 1, false)
  if (j < 0) return -1
  const content = src.slice(pos + 1, j)
  if (content === '' || /^\s|\s$/.test(content)) return -1
  if (/\n[ \t]*\n/.test(content)) return -1
  if (/[0-9]/.test(src[j + 1] ?? '')) return -1
  return j
}

function mathRule(state: StateInline, silent: boolean): boolean {
  const src = state.src
  const pos = state.pos
  if (src[pos] !== '$') return false
  if (src[pos + 1] === '$') {
    if (pos > 0 && src[pos - 1] === '\\') return false
    const end = displayEnd(src, pos)
    if (end < 0) return false
    if (!silent) {
      const token = state.push('math_display', 'math', 0)
      token.content = src.slice(pos + 2, end).trim()
    }
    state.pos = end + 2
    return true
  }
  const end = inlineEnd(src, pos)
  if (end < 0) return false
  if (!silent) {
    const token = state.push('math_inline', 'math', 0)
    token.content = src.slice(pos + 1, end)
  }
  state.pos = end + 1
  return true
}

function clozeRule(state: StateInline, silent: boolean): boolean {
  const env = state.env as Env
  if (!env.cloze) return false
  const src = state.src
  const pos = state.pos
  if (src.startsWith('{{', pos)) {
    const end = src.indexOf('}}', pos + 2)
    if (end < 0) return false
    if (!silent) {
      const token = state.push('cloze_gap', 'span', 0)
      token.content = src.slice(pos + 2, end)
    }
    state.pos = end + 2
    return true
  }
  if (src.startsWith('⟦g', pos)) {
    const end = src.indexOf('⟧', pos)
    if (end < 0 || !parseMaskedGap(src.slice(pos, end + 1))) return false
    if (!silent) {
      const token = state.push('cloze_masked', 'span', 0)
      token.content = src.slice(pos, end + 1)
    }
    state.pos = end + 1
    return true
  }
  return false
}

// The characters at which markdown-it's text rule ends a run; a masked gap may start in between.
const TEXT_TERMINATORS = new Set('\n!#$%&*+-:<=>@[\\]^_`{}~')

/** Ends a text run right before a masked gap, so that the gap rule gets to see it. */
function textBeforeMaskedGap(state: StateInline, silent: boolean): boolean {
  if (!(state.env as Env).cloze) return false
  const src = state.src
  const start = state.pos
  let pos = start
  while (pos < state.posMax && !TEXT_TERMINATORS.has(src[pos]) && src[pos] !== '⟦') pos++
  if (pos === start || src[pos] !== '⟦') return false
  if (!silent) state.pending += src.slice(start, pos)
  state.pos = pos
  return true
}

export type ImageSize = 'original' | 'small' | 'medium' | 'large' | 'xlarge'

const SIZE_NAMES: Record<string, ImageSize> = {
  original: 'original',
  klein: 'small',
  small: 'small',
  mittel: 'medium',
  medium: 'medium',
  groß: 'large',
  gross: 'large',
  large: 'large',
  'sehr groß': 'xlarge',
  'sehr gross': 'xlarge',
  'extra large': 'xlarge',
}

export function imageSize(title: string | null | undefined): ImageSize | null {
  if (!title) return null
  return SIZE_NAMES[title.trim().toLowerCase()] ?? null
}

// The shell serves stored media through its "media" scheme; the test host at its own "media/" path.
let mediaPrefix = 'media://localhost/'

export function setMediaPrefix(prefix: string): void {
  mediaPrefix = prefix
}

export function mediaSource(src: string): string {
  return src.startsWith('media/') ? `${mediaPrefix}${src.slice('media/'.length)}` : src
}

// A size written after the address in typographic quotes or bare is turned into a normal title.
const IMAGE_WITH_LOOSE_TITLE = /(!\[[^\]\n]*\]\(\s*(?:<[^>\n]*>|[^\s()]+))\s+(?:[“„”]([^“”„\n)]*)[“”]|([^"'()\n“”„]+?))\s*\)/g

function normaliseImageTitles(src: string): string {
  return src.replace(IMAGE_WITH_LOOSE_TITLE, (whole, head: string, quoted?: string, bare?: string) => {
    const title = (quoted ?? bare ?? '').trim()
    return imageSize(title) ? `${head} "${title}")` : whole
  })
}

const LONE_NUMBERED_LINE = /^( {0,3}\d{1,9})([.)])( |$)/

/** A text of one line that looks like "1. Semester" stays text, not a list. */
function keepLoneNumberAsText(src: string): string {
  if (src.replace(/\r?\n+$/, '').includes('\n')) return src
  return src.replace(LONE_NUMBERED_LINE, (_m, num: string, punct: string, rest: string) => `${num}\\${punct}${rest}`)
}

// Only an image's data address is taken from the preview's list: markdown-it refuses some image
// types in a link (SVG), and an image element shows SVG without running any of it.
function previewSource(src: string, env: Env): string | undefined {
  const data = env.media && Object.hasOwn(env.media, src) ? env.media[src] : undefined
  return typeof data === 'string' && /^data:image\/[a-z0-9.+-]+;base64,/i.test(data) ? data : undefined
}

function renderImage(tokens: Token[], idx: number, options: any, env: any, self: any): string {
  const token = tokens[idx]
  token.attrSet('alt', self.renderInlineAsText(token.children ?? [], options, env))
  const src = token.attrGet('src') ?? ''
  token.attrSet('src', previewSource(src, env as Env) ?? mediaSource(src))
  const title = token.attrGet('title')
  const classes = ['zv-bild']
  if (title && title.trim().toLowerCase() === 'zv-option') {
    classes.push('zv-bild--option')
    removeAttr(token, 'title')
  } else {
    const size = imageSize(title)
    if (size) removeAttr(token, 'title')
    classes.push(`zv-bild--${size ?? 'large'}`)
  }
  token.attrJoin('class', classes.join(' '))
  return self.renderToken(tokens, idx, options, env, self)
}

function removeAttr(token: Token, name: string) {
  if (token.attrs) token.attrs = token.attrs.filter(([k]) => k !== name)
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: true })
  // Before the text rule: the masked gap's bracket is not a character that ends a text run.
  md.inline.ruler.before('text', 'zv_cloze', clozeRule)
  md.inline.ruler.before('text', 'zv_cloze_text', textBeforeMaskedGap)
  md.inline.ruler.before('escape', 'zv_math', mathRule)
  md.renderer.rules.math_inline = (tokens, idx) => formulaHtml(tokens[idx].content, false)
  md.renderer.rules.math_display = (tokens, idx) => formulaHtml(tokens[idx].content, true)
  md.renderer.rules.cloze_gap = (tokens, idx, _o, env: Env) => clozeHtml(parseGap(tokens[idx].content), env.cloze ?? 'blank')
  md.renderer.rules.cloze_masked = (tokens, idx) => maskedGapHtml(parseMaskedGap(tokens[idx].content)!)
  md.renderer.rules.image = renderImage
  // The block rule does not run inline rules on the fence's info; nothing else to protect.
  return md
}

const md = createRenderer()

// Texts stored by earlier imports are read in their format first (markers, HTML, a written "\n").
function prepare(src: string, typed = false): string {
  const text = typed ? (src ?? '') : storedToMarkdown(src ?? '')
  return normaliseImageTitles(keepLoneNumberAsText(text))
}

/** Markdown to HTML, with formulas typeset and, when asked, cloze gaps drawn. */
export function renderMarkdown(src: string, opts: RenderOptions = {}): string {
  const env: Env = { cloze: opts.cloze, media: opts.media }
  return md.render(prepare(src, opts.typed), env)
}

/** Like renderMarkdown, but for one line of text without a surrounding paragraph. */
export function renderInline(src: string, opts: RenderOptions = {}): string {
  const env: Env = { cloze: opts.cloze }
  return md.renderInline(prepare(src, opts.typed), env)
}

/** A plain-text form (list titles, print headers): formatting dropped, white space collapsed. */
export function plainText(src: string, imageWord = 'Bild'): string {
  const tokens = md.parse(prepare(src), {})
  let out = ''
  const inline = (children: Token[]) => {
    for (const c of children) {
      switch (c.type) {
        case 'text':
        case 'code_inline':
        case 'math_inline':
        case 'math_display':
          out += c.content
          break
        case 'softbreak':
        case 'hardbreak':
          out += ' '
          break
        case 'image': {
          const alt = c.children?.map((x) => x.content).join('') || c.content
          out += alt ? `[${imageWord}: ${alt}]` : `[${imageWord}]`
          break
        }
      }
    }
  }
  for (const tok of tokens) {
    if (tok.type === 'inline') inline(tok.children ?? [])
    else if (tok.type === 'fence' || tok.type === 'code_block') out += ` ${tok.content} `
    else if (tok.type === 'th_close' || tok.type === 'td_close') out += ' '
    else if (tok.type === 'tr_close') out += ' · '
    else if (tok.type.endsWith('_close') || tok.type === 'hr') out += ' '
  }
  return out
    .replace(/\s+/g, ' ')
    .replace(/(\s·)+\s*$/, '')
    .replace(/·(\s·)+/g, '·')
    .trim()
}
