#!/usr/bin/env node
// Prints the shipped documents as PDF. Each Markdown source in resources/handbuch-quelle passes the
// teacher interface's own release filter and Markdown renderer (markdown-it, KaTeX), so the PDF shows
// what the manual page shows; Debian's Chromium lays it out as A4 with page numbers.
//
//   node scripts/handbuch-pdf.mjs SOURCE_DIR TARGET_DIR
//
// TARGET_DIR receives the PDFs under the names the program asks for and the sample result.
import { createRequire } from 'node:module'
import { copyFile, mkdir, readFile, rename, rm, writeFile } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const teacher = path.join(root, 'ui', 'teacher')
const require = createRequire(path.join(teacher, 'package.json'))
const BROWSER = process.env.CHROMIUM || '/usr/bin/chromium'

// Source stem, language and the file name the program opens.
const DOCUMENTS = [
  ['handbuch', 'de', 'ZentaVio-Handbuch.pdf'],
  ['handbuch', 'en', 'ZentaVio-Manual-en.pdf'],
  ['austauschformat', 'de', 'ZentaVio-Austauschformat.pdf'],
  ['austauschformat', 'en', 'ZentaVio-Exchange-Format-en.pdf'],
  ['beispielskript', 'de', 'ZentaVio-Beispielskript.pdf'],
  ['beispielskript', 'en', 'ZentaVio-Sample-Lecture-en.pdf'],
]
const SAMPLE_RESULT = 'ZentaVio-Beispielergebnis.json'

// The interface's renderer and release filter, bundled for Node; "?raw" imports become text.
async function interfaceModules() {
  const { build } = require('esbuild')
  const raw = {
    name: 'raw',
    setup(b) {
      b.onResolve({ filter: /\?raw$/ }, (a) => ({
        path: path.resolve(a.resolveDir, a.path.slice(0, -'?raw'.length)),
        namespace: 'raw',
      }))
      b.onLoad({ filter: /.*/, namespace: 'raw' }, async (a) => ({ contents: await readFile(a.path, 'utf8'), loader: 'text' }))
    },
  }
  const out = await build({
    stdin: {
      contents: "export { renderMarkdown } from './src/render/markdown'\nexport { filterReleased } from './src/freigabe'\n",
      resolveDir: teacher,
      loader: 'ts',
    },
    bundle: true,
    format: 'esm',
    platform: 'node',
    write: false,
    logLevel: 'error',
    plugins: [raw],
  })
  const code = out.outputFiles[0].text
  return import('data:text/javascript;base64,' + Buffer.from(code).toString('base64'))
}

const escapeHtml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

// The document's title: its first "# " heading.
function titleOf(markdown) {
  const m = /^# (.+)$/m.exec(markdown)
  return m ? m[1].trim() : ''
}

const STYLE = `
@page { size: A4; }
html { font-family: "DejaVu Sans", sans-serif; font-size: 10.5pt; line-height: 1.45; color: #1d1d1f; }
body { margin: 0; }
h1 { font-size: 22pt; margin: 0 0 18pt; border-bottom: 2px solid #2f6f8f; padding-bottom: 6pt; }
h2 { font-size: 15pt; margin: 20pt 0 8pt; color: #2f6f8f; break-after: avoid; }
/* Chapters of the manual start on a page of their own; the short documents run on. */
.handbuch h2:not(:first-of-type) { break-before: page; }
img { max-width: 100%; height: auto; }
h3 { font-size: 12pt; margin: 14pt 0 6pt; break-after: avoid; }
p, li { orphans: 3; widows: 3; }
code { font-family: "DejaVu Sans Mono", monospace; font-size: 9pt; background: #f2f4f5; padding: 0 2px; }
pre { background: #f2f4f5; padding: 6pt 8pt; border-radius: 3pt; white-space: pre-wrap; word-break: break-word; font-size: 8.5pt; }
pre code { background: none; padding: 0; }
table { border-collapse: collapse; margin: 6pt 0; font-size: 9pt; }
th, td { border: 1px solid #c8d0d4; padding: 3pt 5pt; vertical-align: top; text-align: left; }
th { background: #e8eef1; }
blockquote { border-left: 3px solid #2f6f8f; margin: 8pt 0; padding: 2pt 10pt; color: #3a4a52; }
a { color: #2f6f8f; text-decoration: none; }
`

function page(title, body, lang, stem) {
  const katexCss = pathToFileURL(path.join(teacher, 'node_modules', 'katex', 'dist', 'katex.min.css')).href
  // The manual's images ("handbuch/de/…") are the interface's own public files.
  const images = pathToFileURL(path.join(teacher, 'public') + path.sep).href
  return `<!doctype html><html lang="${lang}"><head><meta charset="utf-8"><base href="${images}"><title>${escapeHtml(title)}</title>
<link rel="stylesheet" href="${katexCss}"><style>${STYLE}</style></head><body class="${stem}">${body}</body></html>`
}

const FOOTER = `<div style="font-family: 'DejaVu Sans', sans-serif; font-size: 8pt; color: #555; width: 100%;
text-align: center;"><span class="pageNumber"></span> / <span class="totalPages"></span></div>`

async function main() {
  const [source, target] = process.argv.slice(2)
  if (!source || !target) {
    console.error('usage: handbuch-pdf.mjs SOURCE_DIR TARGET_DIR')
    process.exit(2)
  }
  const { renderMarkdown, filterReleased } = await interfaceModules()
  const { chromium } = require('playwright-core')
  await mkdir(target, { recursive: true })
  const browser = await chromium.launch({
    executablePath: BROWSER,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  })
  try {
    const tab = await browser.newPage()
    for (const [stem, lang, name] of DOCUMENTS) {
      const markdown = filterReleased(await readFile(path.join(source, `${stem}-${lang}.md`), 'utf8'))
      const html = path.join(target, `.${stem}-${lang}.html`)
      await writeFile(html, page(titleOf(markdown), renderMarkdown(markdown), lang, stem))
      await tab.goto(pathToFileURL(html).href, { waitUntil: 'load' })
      await tab.evaluate(() => document.fonts.ready)
      // Written beside the target and renamed, so a failed print never leaves half a PDF under its name.
      const pdf = path.join(target, name)
      await tab.pdf({
        path: pdf + '.neu',
        format: 'A4',
        printBackground: true,
        displayHeaderFooter: true,
        headerTemplate: '<span></span>',
        footerTemplate: FOOTER,
        margin: { top: '18mm', bottom: '20mm', left: '18mm', right: '18mm' },
      })
      await rename(pdf + '.neu', pdf)
      await rm(html)
    }
  } finally {
    await browser.close()
  }
  await copyFile(path.join(source, SAMPLE_RESULT), path.join(target, SAMPLE_RESULT))
}

main().catch((e) => {
  console.error(e?.stack || String(e))
  process.exit(1)
})
