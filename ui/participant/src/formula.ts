// The term parser of formula answers: tokens, name splitting, a small grammar, TeX for the
// preview and the normal form used to compare terms.
import { constantLength, plainNumber, readTypedNumber } from './numbers'

export type Node =
  | { k: 'num'; value: number; raw: string }
  | { k: 'pi' }
  | { k: 'var'; name: string }
  | { k: 'paren'; inner: Node }
  | { k: 'neg'; operand: Node }
  | { k: 'fn'; name: string; arg: Node }
  | { k: 'op'; op: '+' | '-' | '*' | '/' | '^'; left: Node; right: Node; silent: boolean }

type Token =
  { t: 'num'; value: number; raw: string } | { t: 'name'; text: string } | { t: 'op'; op: '+' | '-' | '*' | '/' | '^' } | { t: 'open' } | { t: 'close' }

type Piece =
  | { t: 'num'; value: number; raw: string }
  | { t: 'fn'; name: string }
  | { t: 'pi' }
  | { t: 'var'; name: string }
  | Extract<Token, { t: 'op' | 'open' | 'close' }>

export const FUNCTIONS = ['sin', 'cos', 'tan', 'asin', 'acos', 'atan', 'sinh', 'cosh', 'tanh', 'exp', 'ln', 'log', 'sqrt', 'abs']
const SUPERSCRIPTS = '⁰¹²³⁴⁵⁶⁷⁸⁹'
const OPS: Record<string, '+' | '-' | '*' | '/' | '^'> = {
  '+': '+',
  '-': '-',
  '−': '-',
  '–': '-',
  '*': '*',
  '·': '*',
  '×': '*',
  '⋅': '*',
  '/': '/',
  '÷': '/',
  ':': '/',
  '^': '^',
}
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9'
const isLetter = (c: string) => /^\p{L}$/u.test(c) && c !== 'π'

class ParseError extends Error {}

/**
 * A constant the number fields read whole at `i` (in groups of thousands as the language `lang` writes
 * them, "1.000" or "1 000" in German, or with a power of ten, "1e3"): its length and value.
 */
function constantAt(text: string, i: number, lang: string | undefined): { length: number; value: number } | null {
  if (!lang || (i > 0 && /[\d.,]/.test(text[i - 1]))) return null
  const length = constantLength(text.slice(i), lang)
  const r = length ? readTypedNumber(text.slice(i, i + length), lang) : null
  return r?.ok && r.value !== null ? { length, value: r.value } : null
}

/** A term as it is sent: such constants written out plainly ("1.000x" in German and "1e3x" give "1000x"). */
export function formulaForSending(text: string, lang: string): string {
  let out = ''
  for (let i = 0; i < text.length;) {
    const g = constantAt(text, i, lang)
    if (g) {
      out += plainNumber(g.value)
      i += g.length
    } else out += text[i++]
  }
  return out
}

/** The tokens of a term; with `lang`, constants as the number fields read them are read whole. */
export function tokenize(text: string, lang?: string): Token[] {
  const cs = Array.from(text)
  const out: Token[] = []
  let i = 0
  while (i < cs.length) {
    const c = cs[i]
    if (/\s/u.test(c)) {
      i++
      continue
    }
    const g = isDigit(c) ? constantAt(cs.join(''), cs.slice(0, i).join('').length, lang) : null
    if (g) {
      out.push({ t: 'num', value: g.value, raw: plainNumber(g.value) })
      i += g.length // a constant is written in single code units
      continue
    }
    if (isDigit(c) || ((c === '.' || c === ',') && isDigit(cs[i + 1]))) {
      let raw = ''
      let sep = false
      while (i < cs.length && (isDigit(cs[i]) || (!sep && (cs[i] === '.' || cs[i] === ',')))) {
        if (cs[i] === '.' || cs[i] === ',') sep = true
        raw += cs[i++]
      }
      // One mark only: always the decimal mark here, whichever it is.
      const read = readTypedNumber(raw, raw.includes(',') ? 'de' : 'en')
      out.push({ t: 'num', value: read.ok && read.value !== null ? read.value : NaN, raw })
      continue
    }
    const sup = SUPERSCRIPTS.indexOf(c)
    if (sup >= 0) {
      out.push({ t: 'op', op: '^' }, { t: 'num', value: sup, raw: String(sup) })
      i++
      continue
    }
    if (c === 'π') {
      out.push({ t: 'name', text: 'π' })
      i++
      continue
    }
    if (c === '√') {
      out.push({ t: 'name', text: 'sqrt' })
      i++
      continue
    }
    if (isLetter(c)) {
      let name = ''
      while (i < cs.length && (isLetter(cs[i]) || cs[i] === '_')) name += cs[i++]
      out.push({ t: 'name', text: name })
      continue
    }
    if (c === '*' && cs[i + 1] === '*') {
      out.push({ t: 'op', op: '^' })
      i += 2
      continue
    }
    if (OPS[c]) {
      out.push({ t: 'op', op: OPS[c] })
      i++
      continue
    }
    if ('([{'.includes(c)) {
      out.push({ t: 'open' })
      i++
      continue
    }
    if (')]}'.includes(c)) {
      out.push({ t: 'close' })
      i++
      continue
    }
    throw new ParseError(`unexpected ${c}`)
  }
  return out
}

/** Cuts a name token into variables, function names and pi (see the rule in the formula hint). */
export function splitName(text: string, variables: readonly string[]): Piece[] {
  if (text === 'π') return [{ t: 'pi' }]
  const out: Piece[] = []
  let rest = text
  const longest = (list: readonly string[]) => list.filter((n) => n.length > 0 && rest.startsWith(n)).reduce((a, b) => (b.length > a.length ? b : a), '')
  while (rest.length > 0) {
    const v = longest(variables)
    const f = longest(FUNCTIONS)
    let piece: Piece
    let used: string
    if (v && (v.length > 1 || !f)) {
      piece = { t: 'var', name: v }
      used = v
    } else if (f) {
      piece = { t: 'fn', name: f }
      used = f
    } else if (rest.startsWith('pi')) {
      piece = { t: 'pi' }
      used = 'pi'
    } else {
      used = Array.from(rest)[0]
      piece = { t: 'var', name: used }
    }
    out.push(piece)
    rest = rest.slice(used.length)
  }
  return out
}

class Parser {
  private i = 0
  constructor(private readonly ps: Piece[]) {}
  peek(): Piece | undefined {
    return this.ps[this.i]
  }
  next(): Piece {
    const p = this.ps[this.i++]
    if (!p) throw new ParseError('ends too early')
    return p
  }
  isOp(op: string): boolean {
    const p = this.peek()
    return p?.t === 'op' && p.op === op
  }
  parse(): Node {
    if (this.ps.length === 0) throw new ParseError('empty')
    const n = this.sum()
    if (this.i < this.ps.length) throw new ParseError('tokens left')
    return n
  }
  sum(): Node {
    let left = this.product()
    while (this.isOp('+') || this.isOp('-')) {
      const op = (this.next() as { op: '+' | '-' }).op
      left = { k: 'op', op, left, right: this.product(), silent: false }
    }
    return left
  }
  product(): Node {
    let left = this.signed()
    for (;;) {
      if (this.isOp('*') || this.isOp('/')) {
        const op = (this.next() as { op: '*' | '/' }).op
        left = { k: 'op', op, left, right: this.signed(), silent: false }
        continue
      }
      const p = this.peek()
      if (p && (p.t === 'num' || p.t === 'var' || p.t === 'fn' || p.t === 'pi' || p.t === 'open')) {
        left = { k: 'op', op: '*', left, right: this.power(), silent: true }
        continue
      }
      return left
    }
  }
  signed(): Node {
    if (this.isOp('-')) {
      this.next()
      return { k: 'neg', operand: this.signed() }
    }
    if (this.isOp('+')) {
      this.next()
      return this.signed()
    }
    return this.power()
  }
  power(): Node {
    const base = this.primary()
    if (this.isOp('^')) {
      this.next()
      return { k: 'op', op: '^', left: base, right: this.signed(), silent: false }
    }
    return base
  }
  primary(): Node {
    const p = this.next()
    switch (p.t) {
      case 'num':
        return { k: 'num', value: p.value, raw: p.raw }
      case 'pi':
        return { k: 'pi' }
      case 'var':
        return { k: 'var', name: p.name }
      case 'open': {
        const inner = this.sum()
        if (this.next().t !== 'close') throw new ParseError('missing close')
        return { k: 'paren', inner }
      }
      case 'fn': {
        const arg = this.peek()?.t === 'open' ? this.primary() : this.power()
        return { k: 'fn', name: p.name, arg }
      }
      default:
        throw new ParseError('unexpected token')
    }
  }
}

/** The tree of a term, or null when it cannot be read. */
export function parseFormula(text: string, variables: readonly string[] = [], lang?: string): Node | null {
  try {
    const pieces: Piece[] = []
    for (const tok of tokenize(text, lang)) {
      if (tok.t === 'name') pieces.push(...splitName(tok.text, variables))
      else pieces.push(tok)
    }
    return new Parser(pieces).parse()
  } catch (e) {
    if (e instanceof ParseError) return null
    throw e
  }
}

const GREEK = new Set(['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'lambda', 'mu', 'omega', 'phi', 'rho', 'sigma', 'tau', 'theta'])
const TEX_FN: Record<string, string> = { asin: '\\arcsin', acos: '\\arccos', atan: '\\arctan' }

const unwrap = (n: Node): Node => (n.k === 'paren' ? n.inner : n)
const isNumberPower = (n: Node) => n.k === 'num' || (n.k === 'op' && n.op === '^' && n.left.k === 'num')

/** TeX of a term tree for the typeset preview, numbers with the given decimal mark. */
export function toTex(n: Node, mark: ',' | '.' = ','): string {
  return texOf(n, mark)
}

function texOf(n: Node, mark: ',' | '.'): string {
  const toTex = (k: Node) => texOf(k, mark)
  switch (n.k) {
    case 'num':
      return mark === ',' ? n.raw.replace(',', '.').replace('.', '{,}') : n.raw.replace(',', '.')
    case 'pi':
      return '\\pi'
    case 'var': {
      if (GREEK.has(n.name)) return `\\${n.name}`
      const name = n.name.replace(/_/g, '\\_')
      return Array.from(n.name).length > 1 ? `\\mathit{${name}}` : name
    }
    case 'paren':
      return `\\left(${toTex(n.inner)}\\right)`
    case 'neg':
      return `-${toTex(n.operand)}`
    case 'fn': {
      if (n.name === 'sqrt') return `\\sqrt{${toTex(unwrap(n.arg))}}`
      if (n.name === 'abs') return `\\left|${toTex(unwrap(n.arg))}\\right|`
      const head = TEX_FN[n.name] ?? `\\${n.name}`
      return n.arg.k === 'paren' ? `${head}${toTex(n.arg)}` : `${head}\\,${toTex(n.arg)}`
    }
    case 'op': {
      if (n.op === '/') return `\\frac{${toTex(unwrap(n.left))}}{${toTex(unwrap(n.right))}}`
      if (n.op === '^') {
        const base = n.left.k === 'op' || n.left.k === 'neg' ? `\\left(${toTex(n.left)}\\right)` : toTex(n.left)
        return `${base}^{${toTex(unwrap(n.right))}}`
      }
      if (n.op === '*') {
        if (!n.silent || isNumberPower(n.right)) return `${toTex(n.left)} \\cdot ${toTex(n.right)}`
        return `${toTex(n.left)} ${toTex(n.right)}`
      }
      return `${toTex(n.left)} ${n.op} ${toTex(n.right)}`
    }
  }
}

/** The term a text reads as, for comparing two notations of it ("0,5*g*t^2" and "0.5gt^2"); null when unreadable. */
export function termKey(text: string, variables: readonly string[] = []): string | null {
  const tree = parseFormula(text, variables)
  const plain = (n: Node): unknown => {
    switch (n.k) {
      case 'num':
        return n.value
      case 'paren':
        return plain(n.inner)
      case 'neg':
        return ['neg', plain(n.operand)]
      case 'fn':
        return [n.name, plain(n.arg)]
      case 'op':
        return [n.op, plain(n.left), plain(n.right)]
      default:
        return n.k === 'var' ? ['var', n.name] : ['pi']
    }
  }
  return tree ? JSON.stringify(plain(tree)) : null
}

/** The normal form two typed terms are compared in. */
export function normalForm(text: string): string {
  return text.replace(/\s+/gu, '').replace(/,/g, '.').replace(/[·×⋅]/g, '*').replace(/[−–]/g, '-').replace(/[÷:]/g, '/').replace(/\*\*/g, '^')
}
