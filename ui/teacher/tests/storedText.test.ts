// Question texts that earlier imports stored raw are shown in their format: no marker, tag or entity
// reaches the page as text, and no stored markup reaches it as markup.
import { describe, it, expect } from 'vitest'
import { plainText, renderMarkdown } from '../src/render/markdown'
import { storedToMarkdown } from '../src/render/storedText'

/** The rendered HTML with each typeset formula written as "<math>TeX</math>". */
function shown(src: string): string {
  const box = document.createElement('div')
  box.innerHTML = renderMarkdown(src)
  for (const f of box.querySelectorAll('.katex')) f.outerHTML = `<math>${f.querySelector('annotation')?.textContent ?? ''}</math>`
  return box.innerHTML.replace(/\n/g, '')
}

describe('stored texts in their format', () => {
  it.each([
    ['[html] marker with bold and a break', '[html]Die <b>Dichte</b><br />von Wasser', '<p>Die <strong>Dichte</strong><br>von Wasser</p>'],
    ['[moodle] marker reads as HTML', '[moodle]<p>Eins</p><p>Zwei</p>', '<p>Eins</p><p>Zwei</p>'],
    ['HTML without a marker', '<p>Wähle&nbsp;<i>alle</i> richtigen</p>', '<p>Wähle <em>alle</em> richtigen</p>'],
    ['an entity alone makes it HTML', 'Zucker &amp; Salz', '<p>Zucker &amp; Salz</p>'],
    ['escaped markup in HTML stays visible text', '[html]Das Tag &lt;b&gt; macht fett', '<p>Das Tag &lt;b&gt; macht fett</p>'],
    ['Markdown marks in HTML text stay text', '[html]2*3*4 und a_b_c', '<p>2*3*4 und a_b_c</p>'],
    ['a list in HTML', '[html]<ol><li>Rot</li><li><b>Blau</b></li></ol>', '<ol><li>Rot</li><li><strong>Blau</strong></li></ol>'],
    ['a formula in HTML', '[html]<p>Es gilt $a_1 + b_2$</p>', '<p>Es gilt <math>a_1 + b_2</math></p>'],
    ['MathJax delimiters in HTML', '[html]Es gilt \\(x^2\\)', '<p>Es gilt <math>x^2</math></p>'],
    ['a safe link in HTML', '[html]<a href="https://example.org/a">Seite</a>', '<p><a href="https://example.org/a">Seite</a></p>'],
    ['[markdown] marker dropped', '[markdown]**fett**', '<p><strong>fett</strong></p>'],
    ['[plain] shows marks and dollars as typed', '[plain]*nicht* fett, $x$ bleibt', '<p>*nicht* fett, $x$ bleibt</p>'],
    ['a written \\n is a line break', 'Zeile 1\\nZeile 2', '<p>Zeile 1<br>Zeile 2</p>'],
    ['a written \\n in HTML is a line break', '[html]<b>A</b>\\nB', '<p><strong>A</strong><br>B</p>'],
    ['\\n inside a formula stays TeX', '$\\neq$ und $\\nabla f$', '<p><math>\\neq</math> und <math>\\nabla f</math></p>'],
    [
      'a tag in a code span keeps the text Markdown',
      'Was macht `<b>`? Es ist **fett**.',
      '<p>Was macht <code>&lt;b&gt;</code>? Es ist <strong>fett</strong>.</p>',
    ],
    ['Markdown with a comparison stays Markdown', 'Ist 3 < 5 und 5 > 3?', '<p>Ist 3 &lt; 5 und 5 &gt; 3?</p>'],
    // What an import writes for a text that is not HTML: its escaped tags and entities show as written.
    ['an escaped entity stays text', 'Schreiben Sie \\&amp; für &', '<p>Schreiben Sie &amp;amp; für &amp;</p>'],
    ['an escaped tag never closed stays text', 'Is a\\<b and c>d?', '<p>Is a&lt;b and c&gt;d?</p>'],
  ])('%s', (_name, src, html) => {
    expect(shown(src)).toBe(html)
  })

  // A colleague's file is outside input: whatever it stored, nothing of it runs or loads.
  it.each([
    ['a script', '[html]<script>alert(1)</script>Text'],
    ['an event handler', '<p onclick="alert(1)">Text</p><img src="x" onerror="alert(1)" alt="Bild">'],
    ['a javascript link', '[html]<a href="javascript:alert(1)">Text</a>'],
    ['an iframe and a style', '<iframe src="https://example.org"></iframe><style>body{display:none}</style><b>Text</b>'],
  ])('%s is dropped', (_name, src) => {
    const html = renderMarkdown(src)
    expect(html).toContain('Text')
    expect(html).not.toMatch(/<script|<iframe|<style|onclick|onerror|javascript:|<img/i)
  })

  it('a stored image of the media folder stays an image, with its alternative text', () => {
    expect(storedToMarkdown('[html]<img src="media/ab12.png" alt="Skizze">')).toBe('![Skizze](media/ab12.png)')
  })

  it('list titles read the stored text without its markup', () => {
    expect(plainText('[html]<p>Die <b>Dichte</b>&nbsp;von Wasser</p>')).toBe('Die Dichte von Wasser')
  })

  it('a text without marker, markup or written break is left as it is', () => {
    const md = 'Die **Fläche** $A = \\pi r^2$\n\n1. eins\n2. zwei'
    expect(storedToMarkdown(md)).toBe(md)
  })

  it("a participant's own text is shown as typed", () => {
    expect(renderMarkdown('[html]<b>x</b>', { typed: true })).toBe('<p>[html]&lt;b&gt;x&lt;/b&gt;</p>\n')
  })
})
