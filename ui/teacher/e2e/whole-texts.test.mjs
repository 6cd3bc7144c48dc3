// Texts that must read whole at 1280×800 in both languages, measured in the page: a box with hidden
// overflow whose content is wider than the box is cut. The participants' toolbar, the trash's
// dates, the session list's codes after a column was dragged wider, the date labels of a chart
// axis, the topic tree's names and the question wall's settings in the live cockpit.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, startHost, sharedBrowser } from './support/host.mjs'
import { bareSessions, seedLessons } from './support/archiveSeed.mjs'
import { eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

/** The texts under the locator that a box with hidden overflow cuts. */
function cutTexts(locator) {
  return locator.evaluateAll((roots) => {
    const cut = []
    for (const root of roots) {
      for (const el of [root, ...root.querySelectorAll('*')]) {
        const style = getComputedStyle(el)
        if (style.overflowX === 'visible' || style.display === 'none' || !el.textContent.trim()) continue
        if (el.scrollWidth > el.clientWidth + 1) cut.push(el.textContent.trim())
      }
    }
    return cut
  })
}

/** The chart's axis labels that reach past its picture or overlap their neighbour. */
function badTicks(locator) {
  return locator.evaluate((svg) => {
    const frame = svg.getBoundingClientRect()
    // The labels under the axis, found by their place (the axis' own figures stand on its left).
    const row = Math.max(...[...svg.querySelectorAll('text')].map((t) => Number(t.getAttribute('y'))))
    const boxes = [...svg.querySelectorAll('text')]
      .filter((t) => Number(t.getAttribute('y')) === row && getComputedStyle(t).display !== 'none')
      .map((t) => ({ text: t.textContent, box: t.getBoundingClientRect() }))
    const bad = boxes.filter(({ box }) => box.left < frame.left - 0.5 || box.right > frame.right + 0.5).map((b) => `${b.text} outside`)
    for (let i = 1; i < boxes.length; i++) if (boxes[i].box.left < boxes[i - 1].box.right) bad.push(`${boxes[i - 1].text} / ${boxes[i].text} overlap`)
    return { bad, shown: boxes.map((b) => b.text) }
  })
}

for (const lang of ['de', 'en']) {
  const prefs = { 'zentavio.locale': lang, 'content.lang': lang, 'onboarding.done': '1', 'update.checkOnStart': '0' }

  test(`the participants' toolbar, the trash's dates and the session codes read whole (${lang}, 1280)`, async () => {
    const host = await startHost({ locale: lang })
    try {
      const courseId = await host.invoke('course_create', { name: 'Physics 1', semester: '', description: '' })
      await host.invoke('participant_add', { courseId, name: 'Ada Lovelace' })
      const courses = await openPage(browser, host, '/cockpit/courses', { prefs: { ...prefs, 'courses.selectedId': String(courseId) } })
      const top = courses.locator('[data-table="participants"] .q-table__top')
      await top.getByTestId('participant-import').waitFor()
      assert.deepEqual(await cutTexts(top), [])
      await screenshot(courses, `whole-participants-${lang}`)
      await courses.context().close()

      for (const name of ['Mechanics', 'Optics'])
        await host.invoke('course_delete', { id: await host.invoke('course_create', { name, semester: '', description: '' }) })
      const settings = await openPage(browser, host, '/cockpit/settings', { prefs })
      const trash = settings.locator('[data-table="trash"]')
      await trash.locator('tbody td[data-col="geloescht_am"]').first().waitFor()
      assert.deepEqual(await cutTexts(trash.locator('tbody td[data-col="geloescht_am"], tbody td[data-col="endet_am"]')), [])
      await settings.context().close()

      // A start column dragged wide leaves the code column the room its codes need.
      bareSessions(host, 3)
      const archive = await openPage(browser, host, '/cockpit/archive', {
        prefs: {
          ...prefs,
          'stats.preset': 'all',
          'hinweis.archive': '0',
          'archive.tab': 'sessions',
          'archive.colWidths': '{"started_at":420,"playlist_name":200}',
        },
      })
      const codes = archive.locator('[data-table="sessions"] tbody td[data-col="join_code"]')
      await codes.first().waitFor()
      await eventually(async () => (await codes.first().innerText()).trim().length === 6)
      assert.deepEqual(await cutTexts(codes), [])
      assert.deepEqual(await cutTexts(archive.locator('[data-table="sessions"] thead th[data-col="join_code"]')), [])
      await screenshot(archive, `whole-sessions-${lang}`)
      await archive.context().close()
    } finally {
      await host.stop()
    }
  })

  test(`a chart's date axis reads whole and its labels stand apart (${lang}, 1280)`, async () => {
    const host = await startHost({ locale: lang })
    try {
      await seedLessons(host)
      const page = await openPage(browser, host, '/cockpit/archive', {
        prefs: { ...prefs, 'stats.preset': 'all', 'hinweis.archive': '0', 'archive.tab': 'topics' },
      })
      await page.locator('[data-table="topics"] [data-col="name"]', { hasText: 'Mechanik' }).click()
      const svg = page.locator('[data-chart="topic-trend"] svg')
      await eventually(async () => (await svg.locator('[data-testid="chart-mark"]').count()) === 2)
      const { bad, shown } = await badTicks(svg)
      assert.deepEqual(bad, [])
      // Both lessons' dates stand in the one date form.
      const day = lang === 'de' ? /^\d{2}\.\d{2}\.\d{4}$/ : /^[A-Z][a-z]{2} \d{1,2}, \d{4}$/
      assert.equal(shown.length, 2)
      for (const t of shown) assert.match(t, day)
      await screenshot(page, `whole-trend-${lang}`)
      assert.deepEqual(page.errors, [])
    } finally {
      await host.stop()
    }
  })

  test(`playlist names and the plan's titles read whole beside the preview (${lang}, 1280)`, async () => {
    const host = await startHost({ locale: lang })
    try {
      const topic = await host.invoke('topic_create', { parentId: null, name: 'Mechanik' })
      const ids = []
      for (const title of ['Unit of acceleration in SI base units', 'Momentum conservation in an inelastic collision'])
        ids.push(
          await host.invoke('question_create', {
            input: { topic_id: topic, qtype: 'open', title, body_md: `${title}?`, options_json: '{"max_len":200}' },
          }),
        )
      const playlist = await host.invoke('playlist_create', { name: 'Mechanics for first-year engineers, winter term' })
      await host.invoke('playlist_add_questions', { playlistId: playlist, questionIds: ids })
      await host.invoke('playlist_create', { name: 'Optics' })
      const page = await openPage(browser, host, '/cockpit/playlists', { prefs: { ...prefs, 'hinweis.playlists': '0' } })
      await page.locator('[data-testid="pl-table"] tr[data-root]').first().waitFor()
      await page.locator(`[data-testid="pl-table"] tr[data-root="${playlist}"]`).click()
      const tree = page.getByTestId('pl-tree')
      await eventually(async () => (await tree.locator('[data-kind="item"]').count()) === 2)
      assert.deepEqual(await cutTexts(page.locator('[data-testid="pl-table"] td[data-col="name"]')), [])
      assert.deepEqual(await cutTexts(page.getByTestId('pl-root-name')), [])
      assert.deepEqual(await cutTexts(tree.locator('[data-kind]')), [])
      await screenshot(page, `whole-playlists-${lang}`)
      assert.deepEqual(page.errors, [])
    } finally {
      await host.stop()
    }
  })

  test(`the topic tree's names read whole beside their counts (${lang}, 1280)`, async () => {
    const host = await startHost({ locale: lang })
    try {
      const long = lang === 'de' ? 'Fragetypen im Überblick und ihre Auswertung' : 'Question types at a glance and how they are graded'
      const parent = await host.invoke('topic_create', { parentId: null, name: long })
      await host.invoke('topic_create', { parentId: parent, name: lang === 'de' ? 'Impulserhaltung beim Stoß' : 'Momentum conservation in collisions' })
      await host.invoke('topic_create', { parentId: null, name: 'Optik' })
      const page = await openPage(browser, host, '/cockpit/pool', { prefs: { ...prefs, 'hinweis.pool': '0', 'pool.selectedTopic': String(parent) } })
      const names = page.locator('[data-testid="topic-tree"] .zv-thema__name')
      await eventually(async () => (await names.count()) >= 2)
      assert.deepEqual(await cutTexts(names), [])
      assert.ok((await names.allInnerTexts()).some((t) => t.replace(/\s+/g, ' ').trim() === long))
      await screenshot(page, `whole-topics-${lang}`)
      assert.deepEqual(page.errors, [])
    } finally {
      await host.stop()
    }
  })

  test(`the question wall's settings read whole in the live cockpit (${lang}, 1280)`, async () => {
    const host = await startHost({ locale: lang })
    try {
      const id = await host.invoke('question_create', { input: { qtype: 'open', title: 'Frage', body_md: 'Frage?', options_json: '{"max_len":200}' } })
      await host.invoke('session_prepare', { courseId: null, joinMode: 'anonymous', questionIds: [id], questionLang: lang })
      const page = await openPage(browser, host, '/cockpit/live', { prefs: { ...prefs, 'ui.experte': '1' } })
      const wall = page.getByTestId('qa-wall')
      await wall.waitFor()
      // A click while the cockpit is still starting may be lost: open the wall until it says it is open.
      await eventually(async () => {
        if ((await wall.getAttribute('data-open')) === '1') return true
        await wall.locator('.q-item').first().click()
        await page.waitForTimeout(1000)
        return (await wall.getAttribute('data-open')) === '1'
      }, 30000)
      await page.getByTestId('qa-hide-below-label').waitFor()
      assert.deepEqual(await cutTexts(wall.locator('.q-toggle, [data-testid="qa-hide-below-label"]')), [])
      await screenshot(page, `whole-qa-${lang}`)
      await host.invoke('session_end')
      assert.deepEqual(page.errors, [])
    } finally {
      await host.stop()
    }
  })
}
