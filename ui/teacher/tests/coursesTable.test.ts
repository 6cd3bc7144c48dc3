import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import { Quasar } from 'quasar'
import { i18n } from '../src/i18n'
import VirtualTable from '../src/components/VirtualTable.vue'
import { forgetPrefs, pref } from '../src/composables/usePrefs'
import { columnWidth, hiddenColumns, sortRows, sortState, toggleColumn, withWidth, type TableColumn } from '../src/components/tableColumns'

const cols: TableColumn[] = [
  { name: 'name', label: 'Name', required: true, sortable: true },
  { name: 'mail', label: 'Mail', sortable: true },
  { name: 'code', label: 'Code', width: 80 },
]

describe('table column state', () => {
  it.each([
    [null, ['mail'], ['mail']],
    [['code'], ['mail'], ['code']],
    [[], ['mail'], []],
    [['name', 'gone', 3, 'code'], [], ['code']],
    ['broken', ['code'], ['code']],
  ])('stored %j with defaults %j hides %j', (stored, defaults, out) => {
    expect(hiddenColumns(stored, defaults, cols)).toEqual(out)
  })

  it('toggles columns but keeps required ones and the last visible one', () => {
    expect(toggleColumn([], 'mail', cols)).toEqual(['mail'])
    expect(toggleColumn(['mail'], 'mail', cols)).toEqual([])
    expect(toggleColumn([], 'name', cols)).toEqual([])
    const two: TableColumn[] = [
      { name: 'a', label: 'A' },
      { name: 'b', label: 'B' },
    ]
    expect(toggleColumn(['a'], 'b', two)).toEqual(['a'])
  })

  it('reads widths with the column default and a lower bound', () => {
    expect(columnWidth(null, cols[2])).toBe(80)
    expect(columnWidth({ code: 120 }, cols[2])).toBe(120)
    expect(columnWidth({ code: 5 }, cols[2])).toBe(48)
    expect(columnWidth({ code: 'x' }, cols[1])).toBeUndefined()
    expect(withWidth({ mail: 90 }, 'code', 10.4)).toEqual({ mail: 90, code: 48 })
    expect(withWidth([1], 'code', 100.6)).toEqual({ code: 101 })
  })

  it.each([
    [
      { by: 'mail', desc: 1 },
      { by: 'mail', desc: true },
    ],
    [{ by: 'code', desc: false }, null],
    [{ by: 'nope' }, null],
    ['x', null],
  ])('sort %j reads as %j', (stored, out) => expect(sortState(stored, cols)).toEqual(out))

  it('sorts numerically and alphabetically with empty cells last in both directions', () => {
    const rows = [{ name: 'b10' }, { name: '' }, { name: 'B2' }, { name: null }, { name: 'a' }]
    const names = (desc: boolean) => sortRows(rows, cols, { by: 'name', desc }).map((r) => r.name)
    expect(names(false)).toEqual(['a', 'B2', 'b10', '', null])
    expect(names(true)).toEqual(['b10', 'B2', 'a', '', null])
    expect(sortRows(rows, cols, null)).toEqual(rows)
  })
})

describe('VirtualTable', () => {
  let host: HTMLElement
  beforeEach(() => {
    localStorage.clear()
    forgetPrefs()
    host = document.createElement('div')
    document.body.appendChild(host)
  })
  afterEach(() => host.remove())

  async function mount(rows: any[], extra: Record<string, unknown> = {}) {
    const selected = ref<unknown>(null)
    const app = createApp({
      render: () =>
        h(VirtualTable, {
          rows,
          columns: cols,
          rowKey: 'id',
          hiddenKey: 'participants.hiddenCols.v2',
          widthKey: 'participants.colWidths',
          sortKey: 'settings.trash.sort',
          defaultHidden: ['code'],
          height: '300px',
          selected: selected.value,
          'onUpdate:selected': (k: unknown) => (selected.value = k),
          ...extra,
        }),
    })
    app.use(Quasar)
    app.use(i18n)
    app.mount(host)
    await nextTick()
    return { app, selected }
  }

  it('keeps the DOM small for thousands of rows and follows its preferences', async () => {
    const rows = Array.from({ length: 2000 }, (_, i) => ({ id: i + 1, name: `P${i}`, mail: `p${i}@x.de`, code: 'A100' }))
    const { app, selected } = await mount(rows)
    expect(host.querySelectorAll('tbody tr.zv-vtable__row').length).toBeLessThan(100)
    expect([...host.querySelectorAll('thead th')].map((th) => th.getAttribute('data-col'))).toEqual(['name', 'mail'])

    ;(host.querySelector('thead th[data-col="mail"]') as HTMLElement).click()
    await nextTick()
    expect(localStorage.getItem('settings.trash.sort')).toBe('{"by":"mail","desc":false}')
    ;(host.querySelector('thead th[data-col="mail"]') as HTMLElement).click()
    await nextTick()
    expect(host.querySelector('tbody tr.zv-vtable__row')?.getAttribute('data-row-key')).toBe('2000')
    ;(host.querySelector('thead th[data-col="mail"]') as HTMLElement).click()
    await nextTick()
    expect(localStorage.getItem('settings.trash.sort')).toBeNull()

    pref('participants.hiddenCols.v2').value = []
    pref('participants.colWidths').value = { mail: 200 }
    await nextTick()
    const mail = host.querySelector('thead th[data-col="mail"]') as HTMLElement
    expect(mail.style.width).toBe('200px')
    expect(host.querySelectorAll('thead th').length).toBe(3)

    ;(host.querySelector('tbody tr.zv-vtable__row') as HTMLElement).click()
    expect(selected.value).toBe(1)
    app.unmount()
  })

  it('renders cell text as text', async () => {
    const { app } = await mount([{ id: 1, name: '<b>x</b>\nzwei', mail: '' }])
    const cell = host.querySelector('tbody td[data-col="name"]') as HTMLElement
    expect(cell.querySelector('b')).toBeNull()
    expect(cell.textContent).toContain('<b>x</b>')
    app.unmount()
  })
})
