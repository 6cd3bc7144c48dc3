// Browser checks of the hand-over between colleagues against two real test hosts that share an
// exchange folder: a topic tree travels with the baton from A to B and back and to B again, all
// through the pages, with one collision kept and one taken from the package; a playlist is handed
// over into a chosen file and by mail; a hand-over the backend refuses shows its reason; an English
// colleague's edit comes back as English text, and a merge of her database afterwards adds nothing.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, openPage, screenshot, startHost } from './support/host.mjs'
import { eventually } from './support/bus.mjs'

let browser
let shared
before(async () => {
  browser = await launchBrowser()
  shared = mkdtempSync(join(tmpdir(), 'zv-ui-austausch-'))
})
after(async () => {
  await browser?.close()
  if (shared) rmSync(shared, { recursive: true, force: true })
})

const pause = (ms) => new Promise((r) => setTimeout(r, ms))
// Change times are compared to the second: a local edit counts as later only a second after.
const nextSecond = () => pause(1100)

async function answerPath(page, path) {
  const input = page.locator('.zv-pfad-dialog input')
  // When the path prompt does not come, say what the page showed instead.
  await input.waitFor().catch(async (e) => {
    const shown = await page
      .locator('.q-dialog')
      .allInnerTexts()
      .catch(() => [])
    throw new Error(`no path prompt; dialogs shown: ${JSON.stringify(shown)}`, { cause: e })
  })
  await input.fill(path)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
}

/** Packages written less than 5 s ago are not listed yet; the checks age them instead of waiting. */
function ageFolder(folder) {
  const past = new Date(Date.now() - 60000)
  for (const f of readdirSync(folder)) if (f.endsWith('.zvx')) utimesSync(join(folder, f), past, past)
}

async function questionsOf(host, topicId) {
  return (await host.invoke('question_search', { filter: { query: '', topic_id: topicId, topic_recursive: true, include_archived: false } })) ?? []
}

async function retitle(host, id, title) {
  const q = await host.invoke('question_get', { id })
  const input = {
    topic_id: q.topic_id,
    qtype: q.qtype,
    title,
    body_md: q.body_md,
    options_json: q.options_json,
    solution_md: q.solution_md ?? '',
    time_budget_s: q.time_budget_s ?? null,
  }
  await host.invoke('question_update', { id, input })
}

async function handOverFromPool(page, topicId, { partner, baton = true, target = 'ordner', path = null }) {
  await page.getByTestId(`topic-menu-${topicId}`).click()
  await page.locator('.q-menu [data-testid="topic-act-hand-over"]').click()
  const dialog = page.getByTestId('stab-hand-over')
  await dialog.waitFor()
  await dialog.getByTestId('stab-partner').fill(partner)
  if (!baton) await dialog.getByTestId('stab-baton').getByRole('radio').nth(1).click()
  if (target !== 'ordner')
    await dialog
      .getByTestId('stab-target')
      .getByRole('radio')
      .nth(target === 'datei' ? 1 : 2)
      .click()
  await dialog.getByTestId('stab-send').click()
  if (path) await answerPath(page, path)
  return dialog
}

async function stateOnPool(page, topicId) {
  await page.getByTestId(`topic-menu-${topicId}`).click()
  await page.locator('.q-menu [data-testid="topic-act-hand-over"]').click()
  const dialog = page.getByTestId('stab-hand-over')
  // The state is read after the dialog opens; these checks look only at shared trees.
  const inhaber = await eventually(async () => await dialog.getByTestId('stab-state').getAttribute('data-inhaber'))
  const text = await dialog.getByTestId('stab-state-text').innerText()
  await dialog.getByTestId('stab-cancel').click()
  await dialog.waitFor({ state: 'hidden' })
  return { text, inhaber }
}

test('a topic tree travels with the baton between two colleagues, one collision kept and one taken over (de)', async () => {
  const folder = join(shared, 'thema')
  mkdirSync(folder)
  const a = await startHost({ locale: 'de' })
  const b = await startHost({ locale: 'de' })
  try {
    for (const h of [a, b]) await h.invoke('austausch_ordner_set', { pfad: folder })
    const topic = await a.invoke('topic_create', { parentId: null, name: 'Bruchrechnen' })
    const poll = (title) => ({
      topic_id: topic,
      qtype: 'poll',
      title,
      body_md: `${title}?`,
      options_json: JSON.stringify({
        choices: [
          { id: 'c1', text_md: 'Ja' },
          { id: 'c2', text_md: 'Nein' },
        ],
      }),
    })
    const q1 = await a.invoke('question_create', { input: poll('Kürzen') })
    await a.invoke('question_create', { input: poll('Erweitern') })
    const prefs = { 'zentavio.locale': 'de', 'pool.selectedTopic': String(topic) }

    // A hands the tree to Bea with the baton, into the exchange folder.
    const pageA = await openPage(browser, a, '/cockpit/pool', { prefs })
    await pageA.getByTestId(`topic-menu-${topic}`).waitFor()
    const dialog = await handOverFromPool(pageA, topic, { partner: 'Bea' })
    await dialog.waitFor({ state: 'hidden' })
    await pageA.locator('.q-notification', { hasText: 'Paket „Bruchrechnen“ geschrieben (1 Thema, 2 Fragen)' }).waitFor()
    assert.equal(readdirSync(folder).filter((f) => f.endsWith('.zvx')).length, 1)
    const stateA = await stateOnPool(pageA, topic)
    assert.equal(stateA.inhaber, 'andere')
    assert.match(stateA.text, /^Der Staffelstab liegt bei Bea \(seit /)

    // A second hand-over is refused while Bea holds the baton; the dialog shows the backend's reason.
    const refused = await handOverFromPool(pageA, topic, { partner: 'Cem', baton: false })
    await refused.getByTestId('stab-refusal').waitFor()
    assert.match(await refused.getByTestId('stab-refusal').innerText(), /^Der Staffelstab liegt bei Bea — holen Sie ihn zuerst zurück/)
    await refused.getByTestId('stab-cancel').click()

    // B does not know the tree yet: the start page card hands the package to the ordinary import,
    // also after the topics page was open once in this run.
    ageFolder(folder)
    const pageB = await openPage(browser, b, '/cockpit/pool', { prefs: { 'zentavio.locale': 'de' } })
    await pageB.getByTestId('zvx-import').waitFor()
    await pageB.evaluate(() => (location.hash = '#/cockpit'))
    await pageB.getByTestId('start-package').waitFor()
    await pageB.getByTestId('start-package-take').click()
    await pageB.getByTestId('zvx-preview').waitFor()
    await pageB.getByTestId('zvx-ok').click()
    await pageB.locator('.q-notification', { hasText: 'Importiert: 1 Thema, 2 Fragen' }).waitFor()
    const topicB = (await b.invoke('topics_tree')).find((x) => x.name === 'Bruchrechnen').id
    const q1B = (await questionsOf(b, topicB)).find((q) => q.title === 'Kürzen').id

    // Both change the same question; A's change comes after A handed the baton away.
    await nextSecond()
    await retitle(a, q1, 'Kürzen (A)')
    await retitle(b, q1B, 'Kürzen (B)')

    // B hands the tree back with the baton into a file of its choice.
    await pageB.goto(`${b.url}/#/cockpit/pool`)
    await pageB.evaluate((id) => localStorage.setItem('pool.selectedTopic', String(id)), topicB)
    await pageB.reload()
    await pageB.getByTestId(`topic-menu-${topicB}`).waitFor()
    const back = join(shared, 'zurueck.zvx')
    await (await handOverFromPool(pageB, topicB, { partner: 'Ada', target: 'datei', path: back })).waitFor({ state: 'hidden' })
    assert.ok(existsSync(back))

    // A takes the file over: the preview names the collision; A keeps its own version.
    await pageA.getByTestId('zvx-import').click()
    await answerPath(pageA, back)
    const take = pageA.getByTestId('stab-take-over')
    await take.waitFor()
    assert.match(await take.getByTestId('stab-take-from').innerText(), /· Lauf 2\b/)
    assert.equal(await take.getByTestId('stab-take-kind').innerText(), 'mit Staffelstab')
    const conflict = take.locator('[data-testid="stab-conflict-local"]')
    assert.equal(await conflict.count(), 1)
    assert.equal(await conflict.getAttribute('data-title'), 'Kürzen (A)')
    await screenshot(pageA, 'handover-take-over-de')
    await conflict.locator('[data-choice="behalten"]').click()
    await take.getByTestId('stab-take').click()
    await take.waitFor({ state: 'hidden' })
    await pageA.locator('.q-notification', { hasText: 'Übernommen:' }).waitFor()
    const titlesA = (await questionsOf(a, topic)).map((q) => q.title)
    assert.ok(titlesA.includes('Kürzen (A)'), `A keeps its version: ${titlesA}`)
    assert.equal((await stateOnPool(pageA, topic)).inhaber, 'ich')

    // A hands the tree to B again; B changed the question after handing it away and takes the package's version.
    await nextSecond()
    await (await handOverFromPool(pageA, topic, { partner: 'Bea' })).waitFor({ state: 'hidden' })
    await retitle(b, q1B, 'Kürzen (B, später)')
    ageFolder(folder)
    await pageB.goto(`${b.url}/#/cockpit`)
    const card = pageB.locator('[data-testid="start-package"]')
    await card.first().waitFor()
    await card.first().getByTestId('start-package-take').click()
    const takeB = pageB.getByTestId('stab-take-over')
    await takeB.waitFor()
    const conflictB = takeB.locator('[data-testid="stab-conflict-local"]', { hasText: 'Kürzen (B, später)' })
    await conflictB.waitFor()
    await conflictB.locator('[data-choice="eingehend"]').click()
    await takeB.getByTestId('stab-take').click()
    await takeB.waitFor({ state: 'hidden' })
    // The topic opens, and the package left the folder for "erledigt".
    await pageB.waitForURL(/#\/cockpit\/pool/)
    await eventually(async () => readdirSync(folder).filter((f) => f.endsWith('.zvx')).length === 1 && existsSync(join(folder, 'erledigt')))
    // B now holds exactly what A sent; its own later change gave way.
    const titlesB = (await questionsOf(b, topicB)).map((q) => q.title).sort()
    assert.ok(!titlesB.includes('Kürzen (B, später)'), `B's later change gave way: ${titlesB}`)
    assert.deepEqual(titlesB, (await questionsOf(a, topic)).map((q) => q.title).sort())
    assert.equal((await b.invoke('staffelstab_fuer_thema', { topicId: topicB })).inhaber, 'ich')

    // The list of shared roots on A shows the history of the tree.
    await pageA.getByTestId('stab-shared-open').click()
    const row = pageA.locator('[data-testid="stab-shared-row"][data-name="Bruchrechnen"]')
    await row.waitFor()
    assert.equal(await row.getAttribute('data-inhaber'), 'andere')
    await row.getByTestId('stab-history').click()
    const events = await row.locator('[data-testid="stab-history-row"]').evaluateAll((rs) => rs.map((r) => r.dataset.ereignis))
    assert.deepEqual(events, ['weitergegeben', 'uebernommen', 'weitergegeben'])
    // Taking the baton back without a package.
    await row.getByTestId('stab-take-back').click()
    await pageA.locator('.q-dialog .q-card__actions .q-btn').last().click()
    await eventually(async () => (await a.invoke('staffelstab_liste'))[0]?.inhaber === 'ich')
    assert.deepEqual(pageA.errors, [])
    assert.deepEqual(pageB.errors, [])
  } finally {
    await a.stop()
    await b.stop()
  }
})

for (const lang of ['de', 'en']) {
  test(`a playlist goes to a chosen file and by mail, and the sharing ends (${lang})`, async () => {
    const host = await startHost({ locale: lang })
    try {
      const root = await host.invoke('playlist_create', { name: 'Stunde 1' })
      const page = await openPage(browser, host, '/cockpit/playlists', { prefs: { 'zentavio.locale': lang, 'playlists.selectedRoot': String(root) } })
      // The shell's mail step is watched, not run: the test host would hand it to the desktop.
      await page.evaluate(() => {
        const b = window.__zvBridgeApi
        const orig = b.invoke.bind(b)
        window.__mail = []
        b.invoke = (name, args) => (name === 'staffelstab_mail' ? (window.__mail.push(args), Promise.resolve(null)) : orig(name, args))
      })
      const open = async () => {
        await page.getByTestId('pl-root-menu').click()
        await page.locator('.q-menu [data-testid="pl-act-hand-over"]').click()
        const d = page.getByTestId('stab-hand-over')
        await d.waitFor()
        return d
      }
      let d = await open()
      assert.equal(await d.getAttribute('data-art'), 'playlist')
      // Without an exchange folder the file is proposed.
      assert.equal(await d.getByTestId('stab-target').getByRole('radio').first().getAttribute('aria-disabled'), 'true')
      await d.getByTestId('stab-partner').fill('Bea')
      await d.getByTestId('stab-target').getByRole('radio').nth(2).click()
      await d.getByTestId('stab-mail-subject').waitFor()
      await screenshot(page, `handover-dialog-${lang}`)
      await d.getByTestId('stab-send').click()
      await d.waitFor({ state: 'hidden' })
      const mails = await page.evaluate(() => window.__mail)
      assert.equal(mails.length, 1)
      assert.match(mails[0].pfad, /Stunde 1-[0-9a-f]{8}-1\.zvx$/)
      assert.equal(mails[0].betreff, lang === 'de' ? 'ZentaVio-Paket: Stunde 1' : 'ZentaVio package: Stunde 1')
      assert.match(mails[0].text, /Bea/)

      d = await open()
      // The dialog reads the sharing after it opens: wait for it, then check what it says.
      const beiBea = lang === 'de' ? /Der Staffelstab liegt bei Bea/ : /The baton is with Bea/
      await eventually(async () => beiBea.test(await d.getByTestId('stab-state-text').innerText()))
      assert.match(await d.getByTestId('stab-state-text').innerText(), beiBea)
      // The time it is with Bea reads in the one date-time form of the history rows.
      const since = lang === 'de' ? /\(seit \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}\)\.$/ : /\(since [A-Z][a-z]{2} \d{1,2}, \d{4}, \d{1,2}:\d{2}[\s\u202f][AP]M\)\.$/
      assert.match(await d.getByTestId('stab-state-text').innerText(), since)
      await d.getByTestId('stab-end').click()
      await page.locator('.q-dialog .q-card__actions .q-btn').last().click()
      await eventually(async () => (await d.getByTestId('stab-state-text').innerText()) === (lang === 'de' ? 'Noch nicht geteilt.' : 'Not shared yet.'))
      // Now it can be handed out again, as a read-only copy into a chosen file.
      await d.getByTestId('stab-partner').fill('Cem')
      await d.getByTestId('stab-baton').getByRole('radio').nth(1).click()
      await d.getByTestId('stab-target').getByRole('radio').nth(1).click()
      await d.getByTestId('stab-send').click()
      const file = join(host.dir, 'kopie.zvx')
      await answerPath(page, file)
      await d.waitFor({ state: 'hidden' })
      assert.ok(existsSync(file))
      const list = await host.invoke('staffelstab_liste')
      assert.equal(list[0].inhaber, 'ich')
      assert.equal(list[0].sichtbar, false)
      assert.deepEqual(page.errors, [])
    } finally {
      await host.stop()
    }
  })
}

test("a colleague's edit on an English desk arrives with the hand-back, as English text (en)", async () => {
  const a = await startHost({ locale: 'en' })
  const b = await startHost({ locale: 'en' })
  const ENGLISH = { 'zentavio.locale': 'en', 'onboarding.done': '1', 'update.checkOnStart': '0' }
  const field = (page, id) =>
    page.getByTestId('question-editor').locator(`input[data-testid="${id}"], textarea[data-testid="${id}"], [data-testid="${id}"] input`).first()
  const listed = async (page) => (await page.locator('[data-testid="question-list"] tbody tr').allInnerTexts()).join('\n')
  try {
    // A's topic with a question as the editor of an English desk stores it: the English text as
    // English, its own texts a copy of it.
    const topic = await a.invoke('topic_create', { parentId: null, name: 'Thermodynamics' })
    const choices = {
      choices: [
        { id: 'c1', text_md: 'Heat' },
        { id: 'c2', text_md: 'Work' },
      ],
    }
    const en = { title: 'Muddiest point', body_md: 'What was least clear?', options_json: choices }
    await a.invoke('question_create', {
      input: { topic_id: topic, qtype: 'poll', title: en.title, body_md: en.body_md, options_json: JSON.stringify(choices), i18n_json: JSON.stringify({ en }) },
    })
    const there = join(shared, 'thermo-b.zvx')
    await a.invoke('staffelstab_weitergeben', { art: 'topic', id: topic, partner: 'Bea', stab: true, path: there })
    await b.invoke('transfer_import', { path: there })
    const topicB = (await b.invoke('topics_tree')).find((x) => x.name === 'Thermodynamics').id

    // B edits the title in the editor as it opens and hands the tree back.
    const pageB = await openPage(browser, b, '/cockpit/pool', { prefs: { ...ENGLISH, 'pool.selectedTopic': String(topicB) } })
    await pageB.locator('[data-testid="question-list"] tbody tr', { hasText: 'Muddiest point' }).dblclick()
    await field(pageB, 'ed-title').waitFor()
    await field(pageB, 'ed-title').fill('Muddiest point of week 1')
    await pageB.getByTestId('question-editor').getByTestId('ed-save').click()
    await pageB.getByTestId('question-editor').waitFor({ state: 'detached' })
    await eventually(async () => (await listed(pageB)).includes('Muddiest point of week 1'))
    // Handing back, the dialog names the colleague it came from.
    const from = (await b.invoke('staffelstab_fuer_thema', { topicId: topicB })).partner
    assert.ok(from, 'B knows the sender')
    await pageB.getByTestId(`topic-menu-${topicB}`).click()
    await pageB.locator('.q-menu [data-testid="topic-act-hand-over"]').click()
    const handBack = pageB.getByTestId('stab-hand-over')
    await handBack.waitFor()
    await eventually(async () => (await handBack.getByTestId('stab-partner').inputValue()) === from)
    await screenshot(pageB, 'handover-back-dialog-en')
    await handBack.getByTestId('stab-cancel').click()
    await handBack.waitFor({ state: 'hidden' })
    const back = join(shared, 'thermo-a.zvx')
    await b.invoke('staffelstab_weitergeben', { art: 'topic', id: topicB, partner: 'Ada', stab: true, path: back })

    // A takes it over: the list shows B's title, and no German version holds English text.
    const pageA = await openPage(browser, a, '/cockpit/pool', { prefs: { ...ENGLISH, 'pool.selectedTopic': String(topic) } })
    await pageA.getByTestId('zvx-import').click()
    await answerPath(pageA, back)
    const take = pageA.getByTestId('stab-take-over')
    await take.waitFor()
    await take.getByTestId('stab-take').click()
    await take.waitFor({ state: 'hidden' })
    await pageA.locator('.q-notification', { hasText: /Taken over: \d+ new, 1 changed/ }).waitFor()
    await eventually(async () => (await listed(pageA)).includes('Muddiest point of week 1'))
    await screenshot(pageA, 'handover-back-en')
    const [q] = await questionsOf(a, topic)
    const stored = await a.invoke('question_get', { id: q.id })
    const i18n = JSON.parse(stored.i18n_json)
    assert.equal(i18n.en.title, 'Muddiest point of week 1')
    assert.equal(i18n.de, undefined, `no German version: ${stored.i18n_json}`)

    // Merging B's database afterwards keeps the shared topic and its question single: they differ
    // from A's only in their stamps, their source and the order of their JSON keys.
    await pageA.goto(`${a.url}/#/cockpit/settings`)
    await pageA.getByTestId('data-merge').click()
    await answerPath(pageA, join(b.dir, 'zentavio.db'))
    const confirm = pageA.locator('.q-dialog', { hasText: 'Merge the database?' })
    await confirm.waitFor()
    await confirm.locator('.q-card__actions .q-btn').last().click()
    await pageA.locator('.q-notification', { hasText: 'Merged. New: 0 topics, 0 questions, 0 courses, 0 sessions; already here: 1 question.' }).waitFor()
    assert.deepEqual((await a.invoke('topics_tree')).filter((x) => x.name === 'Thermodynamics').length, 1)
    assert.equal((await questionsOf(a, topic)).length, 1)
    assert.deepEqual(pageA.errors, [])
    assert.deepEqual(pageB.errors, [])
  } finally {
    await a.stop()
    await b.stop()
  }
})

for (const lang of ['de', 'en']) {
  test(`a package names the sender the teacher gave in the settings (${lang})`, async () => {
    const folder = join(shared, `name-${lang}`)
    mkdirSync(folder)
    const a = await startHost({ locale: lang })
    const b = await startHost({ locale: lang })
    try {
      for (const h of [a, b]) await h.invoke('austausch_ordner_set', { pfad: folder })
      const topic = await a.invoke('topic_create', { parentId: null, name: 'Optik' })
      const prefs = { 'zentavio.locale': lang, 'onboarding.done': '1', 'update.checkOnStart': '0' }
      const pageA = await openPage(browser, a, '/cockpit/settings', { prefs })
      const name = pageA.getByTestId('own-name')
      await name.waitFor()
      await name.fill('Dr. Ada Lovelace')
      await eventually(async () => (await pageA.evaluate(() => localStorage.getItem('settings.ownName'))) === 'Dr. Ada Lovelace')
      await screenshot(pageA, `handover-own-name-${lang}`)
      await pageA.evaluate((id) => localStorage.setItem('pool.selectedTopic', String(id)), topic)
      await pageA.goto(`${a.url}/#/cockpit/pool`)
      await pageA.getByTestId(`topic-menu-${topic}`).waitFor()
      await (await handOverFromPool(pageA, topic, { partner: 'Bea' })).waitFor({ state: 'hidden' })

      ageFolder(folder)
      const pageB = await openPage(browser, b, '/cockpit', { prefs })
      const card = pageB.getByTestId('start-package')
      await card.waitFor()
      assert.match(await card.innerText(), lang === 'de' ? /von Dr\. Ada Lovelace, / : /from Dr\. Ada Lovelace, /)
      await card.getByTestId('start-package-take').click()
      await pageB.getByTestId('zvx-preview').waitFor()
      assert.deepEqual(pageA.errors, [])
      assert.deepEqual(pageB.errors, [])
    } finally {
      await a.stop()
      await b.stop()
    }
  })
}
