import { describe, expect, it } from 'vitest'
import { createMarkdown, loadMath, needsMath, renderInline, renderMarkdown, sizeWord } from '../src/markdown'

const md = createMarkdown((ref) => `/resolved/${ref}`)

describe('markdown rules', () => {
  it('keeps a lone "1." as text but still renders real lists', () => {
    expect(md.render('1. Platz geht an')).not.toContain('<ol')
    expect(md.render('1. Platz geht an')).toContain('1. Platz')
    expect(md.render('1. eins\n2. zwei')).toContain('<ol>')
  })
  it.each([
    ['![Baum](media/0123456789abcdef0.png klein)', 'zv-img-sm', null],
    ['![Baum](media/0123456789abcdef0.png "Sehr  Gross")', 'zv-img-xl', null],
    ['![Baum](x.png „Ein Titel“)', 'zv-img-lg', 'Ein Titel'],
    ['![Baum](x.png)', 'zv-img-lg', null],
    ['![Baum](x.png original)', 'zv-img-orig', null],
  ])('%s gets %s', (src, cls, title) => {
    const html = md.render(src)
    expect(html).toContain(`class="${cls}"`)
    if (title) expect(html).toContain(`title="${title}"`)
    else expect(html).not.toContain('title=')
  })
  it('resolves media references and opens links in a new tab', () => {
    expect(md.render('![a](media/0123456789abcdef0.png)')).toContain('src="/resolved/media/0123456789abcdef0.png"')
    const link = md.render('siehe https://example.org')
    expect(link).toContain('target="_blank"')
    expect(link).toContain('rel="noopener noreferrer"')
  })
  it('lets only picture data URLs through the link check, and no HTML', () => {
    expect(md.render('![p](data:image/png;base64,AAAA)')).toContain('src="data:image/png;base64,AAAA"')
    expect(md.render('![p](data:image/svg+xml;base64,AAAA)')).toContain('<img')
    expect(md.render('[x](data:text/html;base64,AAAA)')).not.toContain('href')
    expect(md.render('[x](javascript:alert(1))')).not.toContain('href')
    expect(md.render('<b>fett</b>')).toContain('&lt;b&gt;')
  })
  it('keeps single line breaks', () => {
    expect(md.render('a\nb')).toContain('<br>')
  })
  it('knows the size words in both languages', () => {
    expect(sizeWord('GROSS')).toBe('lg')
    expect(sizeWord('extra   large')).toBe('xl')
    expect(sizeWord('riesig')).toBeNull()
  })
})

describe('math', () => {
  it('loads the typesetter only for two dollar signs with something between', () => {
    expect(needsMath('kostet $5')).toBe(false)
    expect(needsMath('$x$')).toBe(true)
    expect(needsMath('$$')).toBe(false)
  })
  it('typesets inline and display math and leaves "$5 and $10" as text', async () => {
    await loadMath()
    expect(renderMarkdown('$5 and $10')).toContain('$5 and $10')
    expect(renderMarkdown('Es gilt $x^2$.')).toContain('class="katex"')
    expect(renderMarkdown('$$\\frac{a}{b}$$')).toContain('katex-display')
    expect(renderMarkdown('a$x$')).not.toContain('katex')
    expect(renderMarkdown('$ x$')).not.toContain('katex')
    expect(renderMarkdown('`$x$`')).toContain('<code>$x$</code>')
    expect(renderMarkdown('$\\frac{a$')).toContain('$\\frac{a$')
    expect(renderMarkdown('$\\href{javascript:alert(1)}{x}$')).not.toContain('href="javascript')
  })
  it('renders inline texts without their paragraph', () => {
    expect(renderInline('**A**')).toBe('<strong>A</strong>')
  })
})

// Texts that earlier imports stored raw reach the phone in their format, never as tags or markers.
describe('stored question texts', () => {
  it.each([
    ['[html]Die <b>Dichte</b><br />von Wasser', '<p>Die <strong>Dichte</strong><br>\nvon Wasser</p>\n'],
    ['<p>Wähle&nbsp;<i>alle</i></p>', '<p>Wähle <em>alle</em></p>\n'],
    ['[plain]*so* bleibt es', '<p>*so* bleibt es</p>\n'],
    ['[markdown]Zeile 1\\nZeile 2', '<p>Zeile 1<br>\nZeile 2</p>\n'],
    ['[html]<script>alert(1)</script><img src="x" onerror="alert(1)">Text', '<p>Text</p>\n'],
  ])('%j', (src, html) => {
    expect(renderMarkdown(src)).toBe(html)
  })
})
