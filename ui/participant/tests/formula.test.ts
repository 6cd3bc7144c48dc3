import { describe, expect, it } from 'vitest'
import { normalForm, parseFormula, splitName, termKey, toTex, tokenize, type Node } from '../src/formula'

/** A compact rendering of a tree: silent products as "·", explicit ones as "*". */
function show(n: Node | null): string {
  if (!n) return 'null'
  switch (n.k) {
    case 'num':
      return n.raw
    case 'pi':
      return 'pi'
    case 'var':
      return n.name
    case 'paren':
      return `(${show(n.inner)})`
    case 'neg':
      return `neg(${show(n.operand)})`
    case 'fn':
      return `${n.name}[${show(n.arg)}]`
    case 'op':
      return `{${show(n.left)} ${n.silent ? '·' : n.op} ${show(n.right)}}`
  }
}

describe('formula parser', () => {
  it.each([
    ['2x^2 + 3x - 1', '{{{2 · {x ^ 2}} + {3 · x}} - 1}'],
    ['2^-1', '{2 ^ neg(1)}'],
    ['2^3^2', '{2 ^ {3 ^ 2}}'],
    ['-x^2', 'neg({x ^ 2})'],
    ['x²', '{x ^ 2}'],
    ['a ** b', '{a ^ b}'],
    ['3·4 × 5 ⋅ 6', '{{{3 * 4} * 5} * 6}'],
    ['6 ÷ 2 : 3', '{{6 / 2} / 3}'],
    ['1,5 − x', '{1,5 - x}'],
    ['.5x', '{.5 · x}'],
    ['π r²', '{pi · {r ^ 2}}'],
    ['√(x)', 'sqrt[(x)]'],
    ['sin x', 'sin[x]'],
    ['sin(x)', 'sin[(x)]'],
    ['sin x^2', 'sin[{x ^ 2}]'],
    ['[a + b]{c}', '{({a + b}) · (c)}'],
    ['+x', 'x'],
  ])('%s parses as %s', (text, tree) => {
    expect(show(parseFormula(text))).toBe(tree)
  })
  it.each(['', '   ', '(x + 1', 'x + 1)', '2 +', '*3', 'x $ y', '()', 'sin'])('%j does not parse', (text) => {
    expect(parseFormula(text)).toBeNull()
  })
  it('splits names by the question variables', () => {
    expect(splitName('absin', ['ab']).map((p) => ('name' in p ? p.name : p.t))).toEqual(['ab', 'sin'])
    expect(splitName('absin', []).map((p) => ('name' in p ? p.name : p.t))).toEqual(['abs', 'i', 'n'])
    expect(splitName('pix', []).map((p) => ('name' in p ? p.name : p.t))).toEqual(['pi', 'x'])
    expect(splitName('s', ['s']).map((p) => ('name' in p ? p.name : p.t))).toEqual(['s'])
    expect(show(parseFormula('absin x', ['ab']))).toBe('{ab · sin[x]}')
    expect(show(parseFormula('2xy', ['xy']))).toBe('{2 · xy}')
  })
})

describe('typesetting', () => {
  const tex = (s: string, vars: string[] = []) => toTex(parseFormula(s, vars)!)
  it.each([
    ['sin x', '\\sin\\,x'],
    ['sin(x)', '\\sin\\left(x\\right)'],
    ['2x^2 + 3x - 1', '2 x^{2} + 3 x - 1'],
    ['2*x', '2 \\cdot x'],
    ['x 2', 'x \\cdot 2'],
    ['x 2^3', 'x \\cdot 2^{3}'],
    ['(a+b)/(c)', '\\frac{a + b}{c}'],
    ['(a+b)^(2)', '\\left(a + b\\right)^{2}'],
    ['(-a)^2', '\\left(-a\\right)^{2}'],
    ['sqrt(x+1)', '\\sqrt{x + 1}'],
    ['abs(x)', '\\left|x\\right|'],
    ['asin(x)', '\\arcsin\\left(x\\right)'],
    ['1.5 pi', '1{,}5 \\pi'],
    ['alpha + speed', '\\alpha + \\mathit{speed}'],
  ])('%s gives %s', (text, expected) => {
    const vars = text.includes('speed') ? ['speed', 'alpha'] : []
    expect(tex(text, vars)).toBe(expected)
  })
  it('writes numbers with the decimal mark it is given', () => {
    expect(toTex(parseFormula('0,5*g*t^2')!, '.')).toBe('0.5 \\cdot g \\cdot t^{2}')
    expect(toTex(parseFormula('0.5*g*t^2')!, ',')).toBe('0{,}5 \\cdot g \\cdot t^{2}')
  })
})

describe('normal form', () => {
  it('unifies separators, signs and operators', () => {
    expect(normalForm(' 1,5 · x − 2 ÷ y : z × 3 ** 2 ')).toBe('1.5*x-2/y/z*3^2')
  })

  // Notations of one term read alike; a term that only computes the same does not.
  it.each([
    ['0.5gt^2', '0,5*g*t^2', true],
    ['0,5 g t^2', '(0.5)·g·t²', true],
    ['0.5gt^2', 'g*t^2/2', false],
    ['x+1', '1+x', false],
  ])('%j and %j are one term: %s', (a, b, same) => {
    expect(termKey(a, ['g', 't']) === termKey(b, ['g', 't'])).toBe(same)
  })
  it('has no term for what cannot be read', () => {
    expect(termKey('0,5gt^', ['g', 't'])).toBeNull()
  })
})

describe("constants in the phone's language", () => {
  const numbers = (text: string, lang?: string) =>
    tokenize(text, lang)
      .filter((t) => t.t === 'num')
      .map((t) => (t as { value: number }).value)
  it.each([
    ['1.000x', 'de', [1000]],
    ['1.000x', undefined, [1]],
    ['1,200y', 'en', [1200]],
    ['3,5,2', 'de', [3.5, 0.2]],
    ['2.5x', 'de', [2.5]],
    ['1.000,5t', 'de', [1000.5]],
  ])('%j in %s has the constants %j', (text, lang, want) => {
    expect(numbers(text, lang)).toEqual(want)
  })
})
