// Column state of the shared table: which columns are hidden, their widths and the sort order,
// each kept in a registered preference so that a table looks the same the next time.

export interface TableColumn<Row = any> {
  name: string
  label: string
  /** Key of the row or a function giving the cell's value; defaults to the column name. */
  field?: string | ((row: Row) => unknown)
  /** Shown as text in the cell unless a slot renders it. */
  format?: (value: unknown, row: Row) => string
  sortable?: boolean
  /** Compares two cell values; the default orders numbers by size and texts alphabetically. */
  compare?: (a: unknown, b: unknown) => number
  align?: 'left' | 'right' | 'center'
  /** Width in pixels until the teacher drags another one. */
  width?: number
  /** Columns that cannot be hidden. */
  required?: boolean
  /** Cells that are never shortened (a code, a date): the column keeps the width its longest text needs. */
  whole?: boolean
  /** Long texts (a name) that wrap onto further lines, so a narrow panel still shows every column. */
  wrap?: boolean
}

export interface SortState {
  by: string
  desc: boolean
}

export const MIN_WIDTH = 48

/**
 * Each visible column's share of the table's width, in percent of the columns' widths together, so
 * that the table always fits its panel and a wider column keeps its larger share.
 */
export function columnShares(columns: readonly string[], widthOf: (c: string) => number): Record<string, number> {
  const widths = columns.map((c) => Math.max(1, widthOf(c)))
  const total = widths.reduce((a, b) => a + b, 0)
  return Object.fromEntries(columns.map((c, i) => [c, (widths[i] / total) * 100]))
}

/**
 * Widths in px of the columns of a table `total` px wide in which every column keeps at least its
 * least width (`minOf`: its header's, or what its cells need to read whole): the columns after the
 * first take their share of the chosen widths or their least width, whichever is more, and the first
 * (shortened with an ellipsis) the rest, never less than its own least width. Together they are
 * wider than `total` only where the least widths do not fit. Null without a known width.
 */
export function fittedWidths(
  columns: readonly string[],
  widthOf: (c: string) => number,
  minOf: (c: string) => number,
  total: number,
): Record<string, number> | null {
  if (!(total > 0) || columns.length < 2) return null
  const plain = columnShares(columns, widthOf)
  const px: Record<string, number> = {}
  for (const c of columns.slice(1)) px[c] = Math.max((plain[c] / 100) * total, minOf(c))
  const rest = total - Object.values(px).reduce((a, b) => a + b, 0)
  px[columns[0]] = Math.max(rest, minOf(columns[0]))
  return px
}

/** The fitted widths as shares of the table's width (so that it always fits its panel); without a known width the plain shares. */
export function fittedShares(columns: readonly string[], widthOf: (c: string) => number, minOf: (c: string) => number, total: number): Record<string, number> {
  const px = fittedWidths(columns, widthOf, minOf, total)
  if (!px) return columnShares(columns, widthOf)
  const sum = Object.values(px).reduce((a, b) => a + b, 0)
  return Object.fromEntries(columns.map((c) => [c, (px[c] / sum) * 100]))
}

export function cellValue<Row>(col: TableColumn<Row>, row: Row): unknown {
  const f = col.field ?? col.name
  return typeof f === 'function' ? f(row) : (row as Record<string, unknown>)[f]
}

/** The stored hidden columns, or the defaults when nothing usable is stored; required ones never count. */
export function hiddenColumns(stored: unknown, defaults: readonly string[], columns: readonly TableColumn[]): string[] {
  const list = Array.isArray(stored) ? stored.filter((x): x is string => typeof x === 'string') : [...defaults]
  const known = new Set(columns.filter((c) => !c.required).map((c) => c.name))
  return list.filter((x) => known.has(x))
}

/** Shows or hides a column; at least one column always stays visible. */
export function toggleColumn(hidden: readonly string[], name: string, columns: readonly TableColumn[]): string[] {
  const col = columns.find((c) => c.name === name)
  if (!col || col.required) return [...hidden]
  if (hidden.includes(name)) return hidden.filter((x) => x !== name)
  const visible = columns.filter((c) => !hidden.includes(c.name) && c.name !== name)
  return visible.length ? [...hidden, name] : [...hidden]
}

export function columnWidth(stored: unknown, col: TableColumn): number | undefined {
  const w = stored && typeof stored === 'object' ? (stored as Record<string, unknown>)[col.name] : undefined
  return typeof w === 'number' && Number.isFinite(w) ? Math.max(MIN_WIDTH, w) : col.width
}

export function withWidth(stored: unknown, name: string, px: number): Record<string, number> {
  const base = stored && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, number>) : {}
  return { ...base, [name]: Math.round(Math.max(MIN_WIDTH, px)) }
}

/** The stored sort order when it names a sortable column, else the fallback. */
export function sortState(stored: unknown, columns: readonly TableColumn[], fallback: SortState | null = null): SortState | null {
  const s = stored as Partial<SortState> | null
  if (s && typeof s === 'object' && typeof s.by === 'string' && columns.some((c) => c.name === s.by && c.sortable)) {
    return { by: s.by, desc: !!s.desc }
  }
  return fallback
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

function compareValues(a: unknown, b: unknown): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b)
  return collator.compare(String(a), String(b))
}

const empty = (v: unknown) => v === null || v === undefined || v === ''

/** Rows in the given order; empty cells go last in both directions, equal ones keep their order. */
export function sortRows<Row>(rows: readonly Row[], columns: readonly TableColumn<Row>[], sort: SortState | null): Row[] {
  const col = sort && columns.find((c) => c.name === sort.by && c.sortable)
  if (!col || !sort) return [...rows]
  const cmp = col.compare ?? compareValues
  const dir = sort.desc ? -1 : 1
  return rows
    .map((row, i) => ({ row, i, v: cellValue(col, row) }))
    .sort((x, y) => {
      if (empty(x.v) || empty(y.v)) return empty(x.v) === empty(y.v) ? x.i - y.i : empty(x.v) ? 1 : -1
      return dir * cmp(x.v, y.v) || x.i - y.i
    })
    .map((x) => x.row)
}
