import { describe, it, expect } from 'vitest'
import { renderMarkdown, renderInline, plainText, imageSize, mediaSource } from '../src/render/markdown'

const hasFormula = (html: string) => html.includes('class="katex')

describe('formulas', () => {
  it.each([
    ['$x^2$ ist positiv', true],
    ['Die Fläche $A = \\pi r^2$.', true],
    ['$5 and $10', false],
    ['Es kostet $5 und $10 bei Barzahlung', false],
    ['a$x$', false],
    ['\\$x$', false],
    ['$$x$', false],
    ['$ x$', false],
    ['$x $', false],
    ['$x$5', false],
    ['$x$ und $y$', true],
    ['`$x$` bleibt Code', false],
  ])('%j is typeset: %s', (src, typeset) => {
    expect(hasFormula(renderMarkdown(src))).toBe(typeset)
  })

  it('keeps amounts as plain text', () => {
    expect(renderMarkdown('$5 and $10')).toBe('<p>$5 and $10</p>\n')
  })

  it('does not join an inline formula across a blank line', () => {
    expect(hasFormula(renderMarkdown('$a\n\nb$'))).toBe(false)
  })

  it('typesets display formulas, also over several lines', () => {
    const html = renderMarkdown('Vorher\n$$\n\\int_0^1 x\\,dx\n$$\nnachher')
    expect(html).toContain('katex-display')
    expect(renderMarkdown('$$a_1 * b_2$$')).not.toContain('<em>')
  })

  it('protects code blocks and code spans', () => {
    const block = renderMarkdown('```\n$x$ and $$y$$\n```')
    expect(hasFormula(block)).toBe(false)
    expect(block).toContain('$x$ and $$y$$')
    expect(hasFormula(renderMarkdown('Preis $5 `$x$` heute'))).toBe(false)
  })

  it('shows the source of a formula that does not parse', () => {
    const html = renderMarkdown('$\\frac{1}{$ und mehr')
    expect(hasFormula(html)).toBe(false)
    expect(html).toContain('zv-formel-fehler')
    expect(html).toContain('$\\frac{1}{$')
  })

  it('leaves markdown inside a formula alone', () => {
    const html = renderMarkdown('$a_1 + b_1$ und $x*y*z$')
    expect(html).not.toContain('<em>')
  })
})

describe('markdown', () => {
  it('renders no raw HTML', () => {
    // A text with tags is read as stored HTML: its marks carried over, its script dropped.
    const html = renderMarkdown('<script>alert(1)</script> <b>fett</b>')
    expect(html).not.toContain('<script>')
    expect(html).not.toContain('alert')
    expect(html).not.toContain('<b>')
    expect(html).toContain('<strong>fett</strong>')
  })

  it('links bare addresses and keeps single line breaks', () => {
    const html = renderMarkdown('Siehe https://example.org\nZeile zwei')
    expect(html).toContain('<a href="https://example.org">https://example.org</a>')
    expect(html).toContain('<br>')
  })

  it('refuses script addresses in links', () => {
    expect(renderMarkdown('[x](javascript:alert(1))')).not.toContain('href="javascript')
  })

  it.each([
    ['1. Semester', '<p>1. Semester</p>\n'],
    ['2) Gruppe', '<p>2) Gruppe</p>\n'],
    ['   3. Woche', '<p>3. Woche</p>\n'],
    ['12.', '<p>12.</p>\n'],
  ])('a lone line %j is not a list', (src, html) => {
    expect(renderMarkdown(src)).toBe(html)
  })

  it('still renders real lists', () => {
    expect(renderMarkdown('1. eins\n2. zwei')).toContain('<ol>')
    expect(renderMarkdown('    1. eingerückt')).toContain('<pre>')
  })
})

describe('images', () => {
  it('serves media files through the media scheme', () => {
    expect(mediaSource('media/abc.png')).toBe('media://localhost/abc.png')
    expect(mediaSource('https://x/y.png')).toBe('https://x/y.png')
    const html = renderMarkdown('![Skizze](media/abc.png)')
    expect(html).toContain('src="media://localhost/abc.png"')
    expect(html).toContain('alt="Skizze"')
    expect(html).toContain('class="zv-bild zv-bild--large"')
  })

  it.each([
    ['![a](media/x.png "klein")', 'small'],
    ['![a](media/x.png "Small")', 'small'],
    ['![a](media/x.png “mittel”)', 'medium'],
    ['![a](media/x.png „groß“)', 'large'],
    ['![a](media/x.png sehr gross)', 'xlarge'],
    ['![a](media/x.png "Extra Large")', 'xlarge'],
    ['![a](media/x.png original)', 'original'],
    ['![a](media/x.png)', 'large'],
  ])('%s gets the size %s and no title', (src, size) => {
    const html = renderInline(src)
    expect(html).toContain(`zv-bild--${size}"`)
    expect(html).not.toContain('title=')
    expect(html).toContain('alt="a"')
    expect(html).toContain('src="media://localhost/x.png"')
  })

  it('keeps a title that names no size', () => {
    expect(renderInline('![a](media/x.png "Ein Titel")')).toContain('title="Ein Titel"')
  })

  it('marks images of answer options', () => {
    const html = renderInline('![Option](media/o.png "zv-option")')
    expect(html).toContain('zv-bild--option')
    expect(html).not.toContain('title=')
  })

  // An import's preview shows the file's images before they are stored: an SVG as an image like a
  // PNG (markdown-it refuses an SVG data address in a link), never its markup in the page.
  it.each([
    ['image/svg+xml', 'PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4='],
    ['image/png', 'iVBORw0KGgo='],
  ])('a preview shows an image of the type %s from its data address', (mime, payload) => {
    const data = `data:${mime};base64,${payload}`
    const html = renderMarkdown('Vorher ![Skizze](media/abc.img) nachher', { media: { 'media/abc.img': data } })
    expect(html).toContain(`<img src="${data}" alt="Skizze"`)
    expect(html).not.toContain('<svg')
    expect(html).not.toContain('base64,' + payload + ')')
  })

  it.each([
    ['an address that is no image', { 'media/abc.img': 'javascript:alert(1)' }],
    ['an image of another name', { 'media/other.img': 'data:image/png;base64,iVBORw0KGgo=' }],
    ['a name the list inherits', {}],
  ])('a preview keeps the media address for %s', (_name, media) => {
    expect(renderMarkdown('![a](media/abc.img)', { media })).toContain('src="media://localhost/abc.img"')
    expect(renderMarkdown('![a](media/constructor)', { media })).toContain('src="media://localhost/constructor"')
  })

  it.each([
    ['klein', 'small'],
    [' SEHR GROSS ', 'xlarge'],
    ['gross', 'large'],
    ['riesig', null],
  ])('size name %j is %j', (name, size) => expect(imageSize(name)).toBe(size))
})

describe('plain text', () => {
  it.each([
    ['# Titel\n\nEin **fetter** und _schräger_ Text', 'Titel Ein fetter und schräger Text'],
    ['![Zelle](media/z.png) im Bild', '[Bild: Zelle] im Bild'],
    ['![](media/z.png)', '[Bild]'],
    ['[Link-Text](https://example.org)', 'Link-Text'],
    ['> Zitat\n\n- eins\n- zwei', 'Zitat eins zwei'],
    ['| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |', 'A B · 1 2 · 3 4'],
    ['Formel $x^2$   mit   Leerraum', 'Formel x^2 mit Leerraum'],
    ['1. Semester', '1. Semester'],
  ])('%j', (src, text) => {
    expect(plainText(src)).toBe(text)
  })

  it('uses the given word for images', () => {
    expect(plainText('![Zelle](media/z.png)', 'Image')).toBe('[Image: Zelle]')
  })
})
