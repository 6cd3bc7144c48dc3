// The question editor in Debian's Chromium against the real test host: questions of several types
// written through the dialog, stored by the backend and read back.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { openPage, screenshot, scrollsSideways, browserAndHosts } from './support/host.mjs'
import { PNG_BASE64 } from './support/seed.mjs'
import { eventually } from './support/bus.mjs'

let browser
const freshHost = browserAndHosts((b) => (browser = b))

async function poolPage(host, { locale = 'de', size = 'small' } = {}) {
  const page = await openPage(browser, host, '/cockpit/pool', { size, prefs: { 'zentavio.locale': locale, 'content.lang': locale } })
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

/** Waits until read() gives want, since the page renders after the action; then compares. */
async function settled(read, want, message) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want, message)
}

const editor = (page) => page.getByTestId('question-editor')
// The buttons are pressed as a pointer presses them: the notices stay clear of the button row.
const press = (page, id) => editor(page).getByTestId(id).click()
const row = (page, title) => page.locator('[data-testid="question-list"] tbody tr', { hasText: title })

async function openNew(page) {
  await page.getByTestId('question-new').click()
  await editor(page).getByTestId('ed-title').waitFor()
}

async function chooseType(page, qtype) {
  await editor(page).getByTestId('ed-type').click()
  await page.locator(`.q-menu [data-value="${qtype}"]`).click()
  await page.locator('.q-menu').waitFor({ state: 'detached' })
}

// Quasar puts the test id on the native field of an input, and on the outer element of a select.
const control = (page, id) =>
  editor(page)
    .locator([`input[data-testid="${id}"]`, `textarea[data-testid="${id}"]`, `[data-testid="${id}"] input`, `[data-testid="${id}"] textarea`].join(', '))
    .first()
const fill = (page, id, text) => control(page, id).fill(text)

/** The field labels in the editor whose text runs past their box. */
const cutLabels = (page) =>
  editor(page)
    .locator('.q-field__label')
    .evaluateAll((els) => els.filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent))

async function save(page) {
  await press(page, 'ed-save')
  await editor(page).waitFor({ state: 'detached' })
}

async function notice(page) {
  const n = page.locator('.q-notification').last()
  await n.waitFor()
  return (await n.innerText()).trim()
}

/** The stored question with the highest id: the one just saved. */
async function lastSaved(host) {
  const list = await host.invoke('question_search', { filter: { query: '', include_archived: true } })
  const id = Math.max(...list.map((q) => q.id))
  const q = await host.invoke('question_get', { id })
  return { ...q, options: JSON.parse(q.options_json), i18n: JSON.parse(q.i18n_json || '{}') }
}

test('Ctrl+Enter saves also while a "Correct" checkbox has the focus, and leaves its tick as it was', async () => {
  const host = await freshHost()
  const page = await poolPage(host, { locale: 'en' })
  await openNew(page)
  const topic = control(page, 'ed-topic')
  await topic.fill('Keys')
  await topic.press('Enter')
  await chooseType(page, 'mc_multi')
  await fill(page, 'ed-title', 'Primes')
  await fill(page, 'ed-choice-text-0', '2')
  await fill(page, 'ed-choice-text-1', '4')
  await editor(page).getByTestId('ed-correct-0').click()
  // The box left empty holds the focus: the key must neither tick it nor get lost there.
  await editor(page).getByTestId('ed-correct-1').focus()
  await page.keyboard.press('Control+Enter')
  await editor(page).waitFor({ state: 'detached' })
  await row(page, 'Primes').waitFor()
  const q = await lastSaved(host)
  assert.equal(q.title, 'Primes')
  assert.deepEqual(q.options.correct, [q.options.choices[0].id])
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

for (const locale of ['en', 'de']) {
  test(`✕ and Cancel ask before they drop what was typed; "Keep editing" keeps it (${locale})`, async () => {
    const host = await freshHost()
    const topicId = await host.invoke('topic_create', { parentId: null, name: 'Optics' })
    await host.invoke('question_create', { input: { topic_id: topicId, qtype: 'open', title: 'Lens', body_md: 'Why?', options_json: '{}' } })
    const page = await poolPage(host, { locale })
    const ask = page.locator('.zv-discard-dialog')
    const keep = locale === 'en' ? 'Keep editing' : 'Weiter bearbeiten'
    const discard = locale === 'en' ? 'Discard' : 'Verwerfen'

    // Opened and closed untouched: no question, as before.
    await row(page, 'Lens').dblclick()
    await editor(page).getByTestId('ed-title').waitFor()
    await press(page, 'ed-close')
    await editor(page).waitFor({ state: 'detached' })

    for (const button of ['ed-close', 'ed-cancel']) {
      await openNew(page)
      await fill(page, 'ed-title', `Typed before ${button}`)
      await press(page, button)
      await ask.waitFor()
      await screenshot(page, `editor-discard-${locale}`)
      await ask.getByRole('button', { name: keep }).click()
      await ask.waitFor({ state: 'detached' })
      assert.equal(await control(page, 'ed-title').inputValue(), `Typed before ${button}`)
      await press(page, button)
      await ask.getByRole('button', { name: discard }).click()
      await editor(page).waitFor({ state: 'detached' })
    }
    // The browser's back asks the same: kept, the editor and the page stay; discarded, back it goes.
    await page.getByTestId('nav-playlists').click()
    await page.locator('[data-page="PlaylistsPage"]').waitFor()
    await page.getByTestId('nav-pool').click()
    await page.locator('[data-page="PoolPage"]').waitFor()
    await openNew(page)
    await fill(page, 'ed-title', 'Typed before back')
    await page.goBack()
    await ask.waitFor()
    await ask.getByRole('button', { name: keep }).click()
    await ask.waitFor({ state: 'detached' })
    assert.equal(await control(page, 'ed-title').inputValue(), 'Typed before back')
    assert.match(page.url(), /#\/cockpit\/pool$/)
    await page.goBack()
    await ask.getByRole('button', { name: discard }).click()
    await page.locator('[data-page="PlaylistsPage"]').waitFor()
    assert.equal(await editor(page).count(), 0)
    await page.getByTestId('nav-pool').click()
    await page.locator('[data-page="PoolPage"]').waitFor()
    // A changed stored question asks the same.
    await row(page, 'Lens').dblclick()
    await fill(page, 'ed-title', 'Converging lenses')
    await press(page, 'ed-close')
    await ask.waitFor()
    await ask.getByRole('button', { name: keep }).click()
    await save(page)
    assert.equal((await lastSaved(host)).title, 'Converging lenses')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}

test("the notices stay clear of the editor's buttons in both window sizes", async () => {
  const host = await freshHost()
  for (const [locale, size] of [
    ['en', 'small'],
    ['de', 'small'],
    ['de', 'large'],
  ]) {
    const page = await poolPage(host, { locale, size })
    await openNew(page)
    await fill(page, 'ed-title', 'Ohne Thema')
    // Saving without a topic is refused with a notice, shown while the editor stays open.
    await press(page, 'ed-save')
    const shown = page.locator('.q-notification').last()
    await shown.waitFor()
    // Measured once it has slid in.
    await page.waitForFunction(() => {
      const el = [...document.querySelectorAll('.q-notification')].pop()
      return el && el.getAnimations({ subtree: true }).length === 0
    })
    await screenshot(page, `editor-notice-${locale}-${size}`)
    const n = await shown.boundingBox()
    for (const id of ['ed-save', 'ed-cancel']) {
      const b = await editor(page).getByTestId(id).boundingBox()
      const apart = n.y + n.height <= b.y || b.y + b.height <= n.y || n.x + n.width <= b.x || b.x + b.width <= n.x
      assert.ok(apart, `${locale} ${size}: the notice ${JSON.stringify(n)} covers ${id} ${JSON.stringify(b)}`)
    }
    // A pointer click on the button reaches it while the notice is still there.
    await cancelDiscarding(page)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

async function pasteImage(page, selector) {
  await page.evaluate(
    ({ selector, b64 }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
      const dt = new DataTransfer()
      dt.items.add(new File([bytes], 'bild.png', { type: 'image/png' }))
      const el = document.querySelector(selector)
      el.focus()
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }))
    },
    { selector, b64: PNG_BASE64 },
  )
}

async function choosePicture(page) {
  const chooser = page.waitForEvent('filechooser')
  await editor(page).getByTestId('ed-picture').click()
  await (await chooser).setFiles({ name: 'bild.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
  await editor(page).getByTestId('region-canvas').locator('img').waitFor()
  await page.waitForFunction(() => document.querySelector('[data-testid="region-canvas"] img')?.complete)
}

/** Drags a rectangle on the picture, from and to fractions of its size. */
async function drag(page, [x1, y1], [x2, y2]) {
  const box = await editor(page).getByTestId('region-canvas').boundingBox()
  await page.mouse.move(box.x + box.width * x1, box.y + box.height * y1)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width * ((x1 + x2) / 2), box.y + box.height * ((y1 + y2) / 2))
  await page.mouse.move(box.x + box.width * x2, box.y + box.height * y2)
  await page.mouse.up()
}

test('a topic made on the fly and a single choice saved with Ctrl+Enter appear in list and preview', async () => {
  const host = await freshHost()
  const page = await poolPage(host)
  await openNew(page)
  const topic = control(page, 'ed-topic')
  await topic.fill('Erdkunde')
  await topic.press('Enter')
  await fill(page, 'ed-title', 'Hauptstadt')
  await fill(page, 'ed-body', 'Welche Stadt ist die Hauptstadt von Frankreich?')
  await fill(page, 'ed-choice-text-0', 'Paris')
  await fill(page, 'ed-choice-text-1', 'Lyon')
  await editor(page).getByTestId('ed-correct-0').click()
  await fill(page, 'ed-solution', 'Paris ist seit Jahrhunderten die Hauptstadt.')
  // The preview follows the fields.
  await editor(page).locator('[data-testid="question-view"] [data-testid="qv-title"]', { hasText: 'Hauptstadt' }).waitFor()
  await screenshot(page, 'editor-mc-de-small')
  assert.equal(await scrollsSideways(page), false)
  await control(page, 'ed-solution').press('Control+Enter')
  await editor(page).waitFor({ state: 'detached' })
  await page.locator('[data-topic-name="Erdkunde"]').waitFor()
  await row(page, 'Hauptstadt').waitFor()
  await page.locator('[data-testid="preview"] [data-qtype="mc_single"] [data-testid="qv-title"]', { hasText: 'Hauptstadt' }).waitFor()
  const q = await lastSaved(host)
  assert.deepEqual(q.options, {
    choices: [
      { id: 'c1', text_md: 'Paris' },
      { id: 'c2', text_md: 'Lyon' },
    ],
    correct: ['c1'],
  })
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// Each type: what to do in the dialog and the options the backend then holds.
const TYPES = [
  [
    'mc_multi',
    async (p) => {
      await fill(p, 'ed-choice-text-0', '2')
      await fill(p, 'ed-choice-text-1', '4')
      await editor(p).getByTestId('ed-choice-add').click()
      await fill(p, 'ed-choice-text-2', '7')
      await editor(p).getByTestId('ed-correct-0').click()
      await editor(p).getByTestId('ed-correct-2').click()
    },
    {
      choices: [
        { id: 'c1', text_md: '2' },
        { id: 'c2', text_md: '4' },
        { id: 'c5', text_md: '7' },
      ],
      correct: ['c1', 'c5'],
    },
  ],
  [
    'poll',
    async (p) => {
      await fill(p, 'ed-choice-text-0', 'Rot')
      await fill(p, 'ed-choice-text-1', 'Blau')
    },
    {
      choices: [
        { id: 'c1', text_md: 'Rot' },
        { id: 'c2', text_md: 'Blau' },
      ],
    },
  ],
  [
    'open',
    async (p) => {
      await editor(p).getByTestId('ed-sketch').click()
      await editor(p).getByTestId('ed-upload').click()
      for (const ut of ['jpg', 'png', 'webp', 'gif', 'heic']) await editor(p).getByTestId(`ed-ut-${ut}`).click()
      await editor(p).getByTestId('ed-ut-docx').click()
    },
    { max_len: 500, sketch: true, upload: true, upload_types: ['pdf', 'docx'] },
  ],
  [
    'numeric',
    async (p) => {
      await fill(p, 'ed-answer', '9.81')
      await fill(p, 'ed-tolerance', '0.1')
      await fill(p, 'ed-unit', 'm/s²')
    },
    { answer: 9.81, tolerance: 0.1, unit: 'm/s²' },
  ],
  [
    'order',
    async (p) => {
      await fill(p, 'ed-item-text-0', 'Merkur')
      await fill(p, 'ed-item-text-1', 'Venus')
    },
    {
      items: [
        { id: 'c5', text_md: 'Merkur' },
        { id: 'c6', text_md: 'Venus' },
      ],
      correct_order: ['c5', 'c6'],
    },
  ],
  [
    'cloze',
    async (p) => {
      await fill(p, 'ed-body', 'Die Hauptstadt von Italien ist {{Rom|Roma~Mailand}}.')
    },
    {},
  ],
  [
    'scale',
    async (p) => {
      await editor(p).getByTestId('ed-preset').click()
      await p.locator('.q-menu .q-item', { hasText: 'viel zu langsam' }).click()
    },
    { min: -2, max: 2, label_min: 'viel zu langsam', label_max: 'viel zu schnell' },
  ],
  [
    'formula',
    async (p) => {
      await fill(p, 'ed-formula-answers', '2*x')
    },
    { answers: ['2*x'], variables: ['x'] },
  ],
  [
    'poll_multi',
    async (p) => {
      await fill(p, 'ed-choice-text-0', 'Laufen')
      await fill(p, 'ed-choice-text-1', 'Schwimmen')
    },
    {
      choices: [
        { id: 'c1', text_md: 'Laufen' },
        { id: 'c2', text_md: 'Schwimmen' },
      ],
    },
  ],
  [
    'estimate',
    async (p) => {
      await fill(p, 'ed-reference', '3,7')
      await fill(p, 'ed-unit', 'Mio.')
    },
    { unit: 'Mio.', reference: 3.7 },
  ],
  [
    'ranking',
    async (p) => {
      await fill(p, 'ed-item-text-0', 'Zeit')
      await fill(p, 'ed-item-text-1', 'Geld')
    },
    {
      items: [
        { id: 'c5', text_md: 'Zeit' },
        { id: 'c6', text_md: 'Geld' },
      ],
    },
  ],
  [
    'budget',
    async (p) => {
      await fill(p, 'ed-item-text-0', 'Forschung')
      await fill(p, 'ed-item-text-1', 'Lehre')
    },
    {
      items: [
        { id: 'c5', text_md: 'Forschung' },
        { id: 'c6', text_md: 'Lehre' },
      ],
      total: 100,
    },
  ],
  [
    'grid',
    async (p) => {
      await fill(p, 'ed-item-text-0', 'Mathe')
    },
    { items: [{ id: 'c5', text_md: 'Mathe' }], x_min: '', x_max: '', y_min: '', y_max: '' },
  ],
  ['wordcloud', async () => {}, { max_words: 3, max_len: 30 }],
  ['ideas', async () => {}, { max_ideas: 3, max_len: 140 }],
  [
    'info',
    async (p) => {
      await fill(p, 'ed-url', 'example.org')
      await fill(p, 'ed-ack-yes', 'Verstanden')
    },
    { url: 'https://example.org', ack: 'ok', ack_yes: 'Verstanden', ack_no: '' },
  ],
]

test('questions of several types written in the dialog read back as written', async () => {
  const host = await freshHost()
  await host.invoke('topic_create', { parentId: null, name: 'Typen' })
  const page = await poolPage(host)
  for (const [qtype, act, want] of TYPES) {
    await openNew(page)
    await chooseType(page, qtype)
    // Every field's label reads whole (the cloze text's once ran past its field).
    assert.deepEqual(await cutLabels(page), [], qtype)
    await fill(page, 'ed-title', `Frage ${qtype}`)
    if (qtype !== 'cloze') await fill(page, 'ed-body', `Text zu ${qtype}`)
    await act(page)
    await save(page)
    const q = await lastSaved(host)
    assert.equal(q.qtype, qtype)
    assert.equal(q.title, `Frage ${qtype}`)
    assert.deepEqual(q.options, want, qtype)
    await row(page, `Frage ${qtype}`).waitFor()
  }
  // The cloze preview shows the gap blank, and solved with the solution open.
  await row(page, 'Frage cloze').click()
  const view = page.locator('[data-testid="preview"] [data-qtype="cloze"]')
  await view.locator('.zv-luecke').first().waitFor()
  if (await view.locator('.zv-luecke--loesung').count()) {
    await view.getByTestId('qv-solution-toggle').locator('.q-item').first().click()
    await view.locator('.zv-luecke--loesung').first().waitFor({ state: 'detached' })
  }
  await view.locator('.zv-luecke').first().waitFor()
  assert.equal(await view.locator('.zv-luecke--loesung').count(), 0)
  await view.getByTestId('qv-solution-toggle').locator('.q-item').first().click()
  await view.locator('.zv-luecke--loesung').waitFor()
  // The order's numbers fit in front of its items, inside the preview ("1." once read "l.").
  await row(page, 'Frage order').click()
  const items = page.locator('[data-testid="preview"] [data-qtype="order"] [data-testid="qv-items"]')
  await items.locator('li').first().waitFor()
  const room = await items.evaluate((ol) => {
    const li = ol.querySelector('li')
    const font = getComputedStyle(li).font
    const ctx = document.createElement('canvas').getContext('2d')
    ctx.font = font
    let clip = ol.parentElement
    while (clip && !['hidden', 'auto', 'scroll', 'clip'].includes(getComputedStyle(clip).overflowX)) clip = clip.parentElement
    const edge = clip ? clip.getBoundingClientRect().left : 0
    return { inside: li.getBoundingClientRect().left - edge, marker: ctx.measureText(`${ol.children.length}. `).width }
  })
  assert.ok(room.inside >= room.marker, `the numbers need ${room.marker} px and have ${room.inside}`)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('a pasted picture is stored and goes in as an image line with the alternative text asked', async () => {
  const host = await freshHost()
  await host.invoke('topic_create', { parentId: null, name: 'Bilder' })
  const page = await poolPage(host)
  await openNew(page)
  await fill(page, 'ed-body', 'Was zeigt das Bild?')
  await pasteImage(page, '[data-field="body"] textarea')
  const prompt = page.locator('.zv-alt-dialog')
  await prompt.waitFor()
  await prompt.locator('input').fill('Ein rotes Feld')
  await prompt.locator('.q-card__actions .q-btn').last().click()
  const body = control(page, 'ed-body')
  await page.waitForFunction(() => /!\[/.test(document.querySelector('[data-field="body"] textarea')?.value ?? ''))
  assert.match(await body.inputValue(), /^Was zeigt das Bild\?\n!\[Ein rotes Feld\]\(media\/[0-9a-f]{64}\.png\)$/)
  await editor(page).locator('[data-testid="question-view"] [data-testid="qv-body"] img[alt="Ein rotes Feld"]').waitFor()
  // A file that is no picture gets the backend's refusal.
  const chooser = page.waitForEvent('filechooser')
  await editor(page).getByTestId('ed-image-body').click()
  await (await chooser).setFiles({ name: 'notiz.txt', mimeType: 'text/plain', buffer: Buffer.from('kein Bild') })
  assert.ok((await notice(page)).length > 0)
  assert.doesNotMatch(await body.inputValue(), /notiz/)
  await page.context().close()
})

test('hotspot regions and matching areas are dragged on a picture and stored within it', async () => {
  const host = await freshHost()
  await host.invoke('topic_create', { parentId: null, name: 'Bildfragen' })
  const page = await poolPage(host, { locale: 'en', size: 'large' })
  await openNew(page)
  await chooseType(page, 'hotspot')
  await fill(page, 'ed-title', 'Find it')
  await choosePicture(page)
  await drag(page, [0.1, 0.1], [0.4, 0.5])
  // Dragged past the picture's edge: clamped.
  await drag(page, [0.6, 0.6], [1.3, 1.4])
  await editor(page).getByTestId('ed-region-chip-1').waitFor()
  await save(page)
  const h = await lastSaved(host)
  assert.equal(h.options.regions.length, 2)
  for (const r of h.options.regions) {
    for (const v of [r.x, r.y, r.w, r.h]) assert.ok(v >= 0 && v <= 1)
    assert.ok(r.x + r.w <= 1.0000001 && r.y + r.h <= 1.0000001)
  }
  assert.ok(Math.abs(h.options.regions[0].x - 0.1) < 0.03 && Math.abs(h.options.regions[1].x + h.options.regions[1].w - 1) < 0.001)
  await row(page, 'Find it').click()
  await page.locator('[data-testid="preview"] [data-qtype="hotspot"] img').waitFor()

  await openNew(page)
  await chooseType(page, 'matching')
  await fill(page, 'ed-title', 'Label the map')
  await fill(page, 'ed-cat-text-0', 'North')
  await fill(page, 'ed-cat-text-1', 'South')
  await fill(page, 'ed-item-text-0', 'Hamburg')
  await fill(page, 'ed-item-text-1', 'Munich')
  for (const [i, cat] of [
    [0, 'North'],
    [1, 'South'],
  ]) {
    await editor(page).getByTestId(`ed-item-cat-${i}`).click()
    await page.locator('.q-menu .q-item', { hasText: cat }).click()
  }
  await choosePicture(page)
  await editor(page).getByTestId('ed-cat-pick-0').click()
  await drag(page, [0.1, 0.05], [0.9, 0.4])
  await editor(page).getByTestId('ed-cat-pick-1').click()
  await drag(page, [0.1, 0.6], [0.9, 0.95])
  await editor(page).getByTestId('ed-cat-has-region-1').waitFor()
  await screenshot(page, 'editor-matching-en-large')
  await save(page)
  const m = await lastSaved(host)
  assert.match(m.options.image, /^media\/[0-9a-f]{64}\.png$/)
  assert.deepEqual(
    m.options.categories.map((c) => [c.text_md, c.region.y < 0.5]),
    [
      ['North', true],
      ['South', false],
    ],
  )
  assert.deepEqual(
    m.options.items.map((i) => i.category),
    m.options.categories.map((c) => c.id),
  )
  await row(page, 'Label the map').click()
  await settled(() => page.locator('[data-testid="preview"] [data-qtype="matching"] .zv-region').count(), 2)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the English tab copies only into empty fields; a scale round trip keeps the choices; refusals', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Sprachen' })
  const id = await host.invoke('question_create', {
    input: {
      topic_id: topicId,
      qtype: 'mc_single',
      title: 'Hauptstadt',
      body_md: 'Welche Stadt ist die Hauptstadt von Frankreich?',
      solution_md: 'Paris.',
      options_json: JSON.stringify({
        choices: [
          { id: 'c1', text_md: 'Paris' },
          { id: 'c2', text_md: 'Lyon' },
        ],
        correct: ['c1'],
      }),
      i18n_json: JSON.stringify({ en: { title: 'Capital' } }),
    },
  })
  // An English interface over German content: the German form, and English as the further language.
  const page = await openPage(browser, host, '/cockpit/pool', { size: 'large', prefs: { 'zentavio.locale': 'en', 'content.lang': 'de' } })
  await page.locator('[data-page="PoolPage"]').waitFor()
  await row(page, 'Hauptstadt').click() // the list shows the content language's title
  await page.getByTestId(`q-menu-${id}`).click()
  await page.locator('.q-menu [data-testid="q-act-edit"]').click()
  await editor(page).getByTestId('ed-title').waitFor()
  await editor(page).getByTestId('ed-tab-en').click()
  await settled(() => control(page, 'ed-title').inputValue(), 'Capital')
  await fill(page, 'ed-tr-choices-1', 'Lyons')
  await editor(page).getByTestId('ed-copy-from').click()
  // The copy has arrived once the empty body is filled; only then do the kept fields tell anything.
  await settled(() => control(page, 'ed-body').inputValue(), 'Welche Stadt ist die Hauptstadt von Frankreich?')
  assert.equal(await control(page, 'ed-title').inputValue(), 'Capital')
  assert.equal(await control(page, 'ed-tr-choices-0').inputValue(), 'Paris')
  assert.equal(await control(page, 'ed-tr-choices-1').inputValue(), 'Lyons')
  await fill(page, 'ed-body', 'Which city is the capital of France?')
  await screenshot(page, 'editor-lang-en-large')
  assert.equal(await scrollsSideways(page), false)

  // Single choice to scale and back: the choices come back.
  await editor(page).getByTestId('ed-tab-de').click()
  await chooseType(page, 'scale')
  await chooseType(page, 'mc_single')
  await settled(() => control(page, 'ed-choice-text-0').inputValue(), 'Paris')
  assert.equal(await control(page, 'ed-choice-text-1').inputValue(), 'Lyon')
  await save(page)
  const q = await host.invoke('question_get', { id })
  const en = JSON.parse(q.i18n_json).en
  assert.equal(en.title, 'Capital')
  assert.equal(en.body_md, 'Which city is the capital of France?')
  assert.deepEqual(en.options_json.choices, [
    { id: 'c1', text_md: 'Paris' },
    { id: 'c2', text_md: 'Lyons' },
  ])

  // Refusals before anything is sent.
  await openNew(page)
  await chooseType(page, 'info')
  await fill(page, 'ed-title', 'Notice')
  await fill(page, 'ed-ack-no', 'No')
  await press(page, 'ed-save')
  await page.locator('.q-notification', { hasText: 'The second button needs a label on the first one first.' }).waitFor()
  await chooseType(page, 'scale')
  await editor(page).getByTestId('ed-statement-add').click()
  await fill(page, 'ed-statement-0', 'Only one')
  await press(page, 'ed-save')
  await page.locator('.q-notification', { hasText: 'A scale needs no statements or at least two.' }).waitFor()
  await press(page, 'ed-cancel')
  assert.equal((await host.invoke('question_search', { filter: { query: '', include_archived: true } })).length, 1)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('acknowledged findings are stored with a new question; a scenario version moves the chosen questions', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Hinweise' })
  const page = await poolPage(host)
  await openNew(page)
  await chooseType(page, 'mc_multi')
  await fill(page, 'ed-title', 'Alles richtig')
  await fill(page, 'ed-body', 'Was stimmt?')
  await fill(page, 'ed-choice-text-0', 'Eins')
  await fill(page, 'ed-choice-text-1', 'Zwei')
  await editor(page).getByTestId('ed-correct-0').click()
  await editor(page).getByTestId('ed-correct-1').click()
  await editor(page).getByTestId('ed-finding-alle_richtig').waitFor()
  await editor(page).getByTestId('ed-ack-alle_richtig').click()
  await editor(page).getByTestId('ed-acked-alle_richtig').waitFor()
  await save(page)
  const q = await lastSaved(host)
  assert.deepEqual(JSON.parse(q.hinweise_ok), ['alle_richtig'])

  const scenario = await host.invoke('scenario_create', { topicId, title: 'Fall A', bodyMd: 'Ein Fall.', i18nJson: '{}' })
  const mk = (title) =>
    host.invoke('question_create', {
      input: {
        topic_id: topicId,
        qtype: 'poll',
        title,
        options_json: JSON.stringify({
          choices: [
            { id: 'c1', text_md: 'a' },
            { id: 'c2', text_md: 'b' },
          ],
        }),
        scenario_id: scenario,
      },
    })
  const first = await mk('Erste')
  const second = await mk('Zweite')
  await page.reload()
  await page.locator('[data-page="PoolPage"]').waitFor()
  await row(page, 'Erste').dblclick()
  await editor(page).getByTestId('ed-scenario-menu').click()
  await page.locator('.q-menu [data-testid="sc-version"]').click()
  const dialog = page.getByTestId('scenario-dialog')
  await dialog.waitFor()
  await dialog.getByTestId('sc-body').fill('Ein neuer Fall.')
  await dialog.getByTestId('sc-save').click()
  await dialog.waitFor({ state: 'detached' })
  await save(page)
  const a = await host.invoke('question_get', { id: first })
  const b = await host.invoke('question_get', { id: second })
  assert.notEqual(a.scenario_id, scenario)
  assert.equal(b.scenario_id, scenario)
  assert.equal((await host.invoke('scenario_get', { id: a.scenario_id })).body_md, 'Ein neuer Fall.')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

const mcInput = (topicId, title, correct = ['c1']) => ({
  topic_id: topicId,
  qtype: 'mc_single',
  title,
  body_md: `${title}?`,
  solution_md: 'So ist es.',
  options_json: JSON.stringify({
    choices: [
      { id: 'c1', text_md: 'Paris' },
      { id: 'c2', text_md: 'Lyon' },
    ],
    correct,
  }),
})

for (const locale of ['de', 'en']) {
  test(`a played question whose grading changes warns with the session count (${locale})`, async () => {
    const host = await freshHost()
    const topicId = await host.invoke('topic_create', { parentId: null, name: 'Gespielt' })
    const id = await host.invoke('question_create', { input: mcInput(topicId, 'Hauptstadt') })
    await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [id] })
    assert.equal((await host.invoke('question_usage', { id })).sessions, 1)
    const page = await poolPage(host, { locale, size: locale === 'de' ? 'small' : 'large' })
    const openEdit = async () => {
      await row(page, 'Hauptstadt').dblclick()
      await editor(page).getByTestId('ed-title').waitFor()
    }
    const warning = page.locator('.zv-grading-dialog')
    const expected = locale === 'de' ? 'Diese Frage wurde in einer Session gestellt' : 'This question was asked in one session'

    // A new title leaves the grading as it was: saved without a question.
    await openEdit()
    await fill(page, 'ed-title', 'Hauptstadt Frankreichs')
    await save(page)
    assert.equal((await host.invoke('question_get', { id })).title, 'Hauptstadt Frankreichs')

    // Another correct choice changes it: the warning names the sessions; cancel keeps the editor.
    await openEdit()
    await editor(page).getByTestId('ed-correct-1').click()
    await press(page, 'ed-save')
    await warning.waitFor()
    assert.match(await warning.innerText(), new RegExp(expected))
    await screenshot(page, `editor-grading-${locale}`)
    await warning.getByRole('button', { name: locale === 'de' ? 'Abbrechen' : 'Cancel' }).click()
    await warning.waitFor({ state: 'detached' })
    await editor(page).getByTestId('ed-title').waitFor()
    assert.deepEqual(JSON.parse((await host.invoke('question_get', { id })).options_json).correct, ['c1'])

    // Saving anyway stores it.
    await press(page, 'ed-save')
    await warning.waitFor()
    await warning.getByRole('button', { name: locale === 'de' ? 'Weiter' : 'Continue' }).click()
    await editor(page).waitFor({ state: 'detached' })
    assert.deepEqual(JSON.parse((await host.invoke('question_get', { id })).options_json).correct, ['c2'])
    assert.deepEqual(page.errors, [])
    await page.context().close()
    // The prepared session holds a participant port until its host ends.
    await host.stop()
  })
}

test('a title-only edit of a played sample question of each type saves without a grading warning', async () => {
  const host = await freshHost({ locale: 'en', resources: true })
  const all = await host.invoke('question_search', { filter: { query: '', include_archived: false } })
  const byType = new Map()
  for (const q of all) if (!byType.has(q.qtype)) byType.set(q.qtype, q)
  assert.ok(byType.size >= 15, `sample types: ${[...byType.keys()]}`)
  // Every one of them was asked in a session, so that the editor compares their grading.
  await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [...byType.values()].map((q) => q.id) })
  await host.invoke('session_end')
  // The search reaches every topic.
  const page = await openPage(browser, host, '/cockpit/pool', { size: 'large', prefs: { 'zentavio.locale': 'en', 'content.lang': 'en', 'pool.scope': 'all' } })
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  const warning = page.locator('.zv-grading-dialog')
  for (const [qtype, q] of byType) {
    await page.getByTestId('search').fill(q.title)
    await row(page, q.title).first().dblclick()
    await editor(page).getByTestId('ed-title').waitFor()
    await fill(page, 'ed-title', `${q.title} (renamed)`)
    await press(page, 'ed-save')
    await Promise.race([editor(page).waitFor({ state: 'detached' }), warning.waitFor()])
    assert.equal(await warning.count(), 0, `${qtype}: a grading warning for a new title`)
    assert.equal((await host.invoke('question_get', { id: q.id })).title, `${q.title} (renamed)`, qtype)
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the guided review walks the list, jumps to open findings and stores what is acknowledged', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Durchsicht' })
  await host.invoke('question_create', { input: mcInput(topicId, 'Alpha') })
  const flagged = await host.invoke('question_create', {
    input: {
      topic_id: topicId,
      qtype: 'mc_multi',
      title: 'Beta',
      body_md: 'Was stimmt?',
      solution_md: 'Alles.',
      options_json: JSON.stringify({
        choices: [
          { id: 'c1', text_md: 'Eins' },
          { id: 'c2', text_md: 'Zwei' },
        ],
        correct: ['c1', 'c2'],
      }),
    },
  })
  for (const [locale, size] of [
    ['de', 'small'],
    ['en', 'large'],
  ]) {
    const page = await poolPage(host, { locale, size })
    await row(page, 'Alpha').click()
    await page.getByTestId('question-review').click()
    const review = page.getByTestId('guided-review')
    await settled(() => review.getByTestId('rv-position').innerText(), locale === 'de' ? 'Frage 1 von 2' : 'Question 1 of 2')
    await review.locator('[data-testid="question-view"] [data-testid="qv-title"]', { hasText: 'Alpha' }).waitFor()
    if (locale === 'de') {
      await review.getByTestId('rv-next-open').click()
      await review.getByTestId('rv-finding-alle_richtig').waitFor()
      await settled(() => review.getByTestId('rv-position').innerText(), 'Frage 2 von 2')
      await screenshot(page, 'review-de-small')
      await review.getByTestId('rv-ack-alle_richtig').click()
      await review.getByTestId('rv-acked-alle_richtig').waitFor()
      assert.deepEqual(JSON.parse((await host.invoke('question_get', { id: flagged })).hinweise_ok), ['alle_richtig'])
      // Nothing open is left anywhere in the list.
      await review.getByTestId('rv-next-open').click()
      await page.locator('.q-notification', { hasText: 'Keine Frage dieser Liste hat noch offene Hinweise.' }).waitFor()
      // The editor opens from the review on the question shown.
      await review.getByTestId('rv-edit').click()
      await editor(page).getByTestId('ed-title').waitFor()
      await settled(() => control(page, 'ed-title').inputValue(), 'Beta')
      await cancelDiscarding(page)
    } else {
      await review.getByTestId('rv-next').click()
      await review.getByTestId('rv-acked-alle_richtig').waitFor()
      await screenshot(page, 'review-en-large')
      assert.equal(await scrollsSideways(page), false)
    }
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('a scenario keeps its English title and text beside the German ones', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Fälle' })
  await host.invoke('question_create', { input: mcInput(topicId, 'Mit Fall') })
  const page = await poolPage(host, { locale: 'en', size: 'large' })
  await row(page, 'Mit Fall').dblclick()
  await editor(page).getByTestId('ed-title').waitFor()
  await editor(page).getByTestId('ed-scenario-menu').click()
  await page.locator('.q-menu [data-testid="sc-new"]').click()
  const dialog = page.getByTestId('scenario-dialog')
  await dialog.waitFor()
  await dialog.getByTestId('sc-title').fill('Fall A')
  await dialog.getByTestId('sc-body').fill('Ein Fall.')
  await dialog.getByTestId('sc-tab-en').click()
  await settled(() => dialog.getByTestId('sc-title').getAttribute('placeholder'), 'Fall A')
  await dialog.getByTestId('sc-title').fill('Case A')
  await dialog.getByTestId('sc-body').fill('A case.')
  await screenshot(page, 'scenario-en-large')
  await dialog.getByTestId('sc-save').click()
  await dialog.waitFor({ state: 'detached' })
  const scenarios = await host.invoke('scenario_list', { topicId, includeArchived: false })
  assert.equal(scenarios.length, 1)
  const s = await host.invoke('scenario_get', { id: scenarios[0].id })
  assert.equal(s.title, 'Fall A')
  assert.equal(s.body_md, 'Ein Fall.')
  assert.deepEqual(JSON.parse(s.i18n_json).en, { title: 'Case A', body_md: 'A case.' })

  // Editing shows the stored English version again.
  await editor(page).getByTestId('ed-scenario-menu').click()
  await page.locator('.q-menu [data-testid="sc-edit"]').click()
  await dialog.waitFor()
  await dialog.getByTestId('sc-tab-en').click()
  await settled(() => dialog.getByTestId('sc-title').inputValue(), 'Case A')
  assert.equal(await dialog.getByTestId('sc-body').inputValue(), 'A case.')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// Every number field of the editor reads a decimal comma and a decimal point alike; what it cannot
// read, and a fraction where a whole number belongs, is refused where it stands and nothing is stored.
const twoItems = async (p) => {
  await fill(p, 'ed-item-text-0', 'Forschung')
  await fill(p, 'ed-item-text-1', 'Lehre')
}
const stored = (q, member) => (member === 'time_budget_s' ? q.time_budget_s : q.options[member])
const DECIMAL_FIELDS = [
  ['numeric', 'ed-answer', 'answer', async () => {}],
  ['numeric', 'ed-tolerance', 'tolerance', async () => {}],
  ['estimate', 'ed-reference', 'reference', async () => {}],
]
const WHOLE_FIELDS = [
  ['open', 'ed-max-len', 'max_len', async () => {}],
  ['scale', 'ed-scale-min', 'min', async () => {}],
  ['scale', 'ed-scale-max', 'max', async () => {}],
  ['wordcloud', 'ed-max-words', 'max_words', async () => {}],
  ['wordcloud', 'ed-word-len', 'max_len', async () => {}],
  ['wordcloud', 'ed-max-terms', 'max_terms', async () => {}],
  ['ideas', 'ed-max-ideas', 'max_ideas', async () => {}],
  ['ideas', 'ed-idea-len', 'max_len', async () => {}],
  ['budget', 'ed-total', 'total', twoItems],
  [
    'mc_single',
    'ed-time',
    'time_budget_s',
    async (p) => {
      await fill(p, 'ed-choice-text-0', 'Ja')
      await fill(p, 'ed-choice-text-1', 'Nein')
      await editor(p).getByTestId('ed-correct-0').click()
    },
  ],
]

async function countQuestions(host) {
  return (await host.invoke('question_search', { filter: { query: '', include_archived: true } })).length
}

/** Cancel, and where the editor asks whether to drop typed changes, drop them. */
async function cancelDiscarding(page) {
  await press(page, 'ed-cancel')
  const ask = page.locator('.zv-discard-dialog')
  const outcome = await Promise.race([
    editor(page)
      .waitFor({ state: 'detached', timeout: 60000 })
      .then(
        () => 'closed',
        () => 'neither',
      ),
    ask.waitFor({ timeout: 60000 }).then(
      () => 'asked',
      () => 'neither',
    ),
  ])
  if (outcome === 'asked') await ask.getByRole('button', { name: /^(Verwerfen|Discard)$/ }).click()
  await editor(page).waitFor({ state: 'detached' })
}

/** A new question of the type with one number field typed in; answers the notice or null when it saved. */
async function typeNumber(page, qtype, field, text, setup, title) {
  await openNew(page)
  await chooseType(page, qtype)
  await fill(page, 'ed-title', title)
  await fill(page, 'ed-body', `Text zu ${title}`)
  await setup(page)
  await fill(page, field, text)
  // Wait for the save's outcome, however long a loaded machine takes: the editor closes, or it stays
  // open with a field in error and the refusal on screen (Quasar folds a repeated notice into the
  // one already shown, so no new element need appear).
  await press(page, 'ed-save')
  const refusal = page.locator('.q-notification', { hasText: 'nichts gespeichert' }).last()
  const refused = async () => {
    await editor(page).locator('.q-field--error').first().waitFor({ timeout: 120000 })
    await refusal.waitFor({ timeout: 120000 })
    return (await refusal.textContent()).trim()
  }
  const never = () => new Promise(() => {})
  return Promise.race([
    editor(page)
      .waitFor({ state: 'detached', timeout: 120000 })
      .then(() => null, never),
    refused().then((text) => text, never),
    new Promise((resolve) => setTimeout(() => resolve('neither closed nor refused within 120 s'), 121000).unref()),
  ])
}

test('number fields of the editor: "2,5" and "2.5" store 2.5, unreadable texts and fractions of whole numbers store nothing', async () => {
  const host = await freshHost()
  await host.invoke('topic_create', { parentId: null, name: 'Zahlen' })
  const page = await poolPage(host)
  let n = 0
  for (const [qtype, field, member, setup] of DECIMAL_FIELDS) {
    for (const text of ['2,5', '2.5']) {
      const title = `Zahl ${++n}`
      assert.equal(await typeNumber(page, qtype, field, text, setup, title), null, `${field} ${text}`)
      const q = await lastSaved(host)
      assert.equal(q.title, title)
      assert.equal(stored(q, member), 2.5, `${field} "${text}"`)
    }
    // Shown again in the interface's language.
    await row(page, `Zahl ${n}`).dblclick()
    assert.equal(await control(page, field).inputValue(), '2,5', field)
    await cancelDiscarding(page)
  }

  // Unreadable in any number field: the field says so, the save is refused with a notice, nothing is stored.
  for (const [qtype, field, member, setup] of [...DECIMAL_FIELDS, ...WHOLE_FIELDS]) {
    for (const text of WHOLE_FIELDS.some(([, f, m]) => f === field && m === member) ? ['abc', '2,5'] : ['abc', '2,5,1']) {
      const before = await countQuestions(host)
      const shown = await typeNumber(page, qtype, field, text, setup, `Falsch ${qtype} ${field} ${text}`)
      assert.match(shown ?? 'saved', /Eine Zahl ist nicht lesbar\. Es wurde nichts gespeichert\./, `${field} "${text}"`)
      // The field's hint gives way to its error in a transition: wait for the error, then read what is shown.
      const expected = text === 'abc' || text === '2,5,1' ? /^Keine Zahl/ : /^Bitte eine ganze Zahl/
      const errors = editor(page).locator('.q-field--error .q-field__messages')
      const shownError = errors.filter({ hasText: expected }).first()
      const message = await shownError.waitFor({ timeout: 30000 }).then(
        async () => (await shownError.innerText()).trim(),
        async () => (await errors.allInnerTexts()).join(' | '),
      )
      assert.match(message, expected, `${field} "${text}"`)
      await cancelDiscarding(page)
      assert.equal(await countQuestions(host), before, `${field} "${text}" stored something`)
    }
  }

  // Whole numbers go in as typed.
  const GOOD = {
    'ed-max-len': 300,
    'ed-scale-min': 2,
    'ed-scale-max': 4,
    'ed-max-words': 4,
    'ed-word-len': 20,
    'ed-max-terms': 10,
    'ed-max-ideas': 4,
    'ed-idea-len': 100,
    'ed-total': 50,
    'ed-time': 90,
  }
  for (const [qtype, field, member, setup] of WHOLE_FIELDS) {
    assert.equal(await typeNumber(page, qtype, field, String(GOOD[field]), setup, `Ganz ${field}`), null, field)
    assert.equal(stored(await lastSaved(host), member), GOOD[field], field)
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})
