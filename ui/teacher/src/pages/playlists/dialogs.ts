// The small dialogs of the playlists page: a dialog component's answer, a text prompt, a target node.
import { Dialog } from 'quasar'
import { nameIn } from '../pool/types'

/** Opens a dialog component; resolves to its answer, or null when cancelled. */
export function dialog<T>(component: any, componentProps: Record<string, unknown>): Promise<T | null> {
  return new Promise((resolve) => {
    Dialog.create({ component, componentProps })
      .onOk((v: T) => resolve(v))
      .onCancel(() => resolve(null))
  })
}

export function prompt(title: string, labelText: string, value: string, multiline = false): Promise<string | null> {
  return new Promise((resolve) => {
    Dialog.create({
      title,
      prompt: { model: value, type: multiline ? 'textarea' : 'text', label: labelText, outlined: true, maxlength: multiline ? undefined : 300 },
      cancel: true,
    })
      .onOk((v: string) => resolve(v ?? ''))
      .onCancel(() => resolve(null))
  })
}

/**
 * A node of any playlist as target, named by its path: `all` are the nodes of every playlist; the
 * blocked ids, archived playlists and, with `ownRoot`, the current playlist are left out.
 */
export function chooseTarget(
  title: string,
  all: any[],
  blocked: Set<number>,
  archivedRoots: Set<number>,
  contentLang: string,
  ownRoot: number | null = null,
): Promise<number | null> {
  const byId = new Map(all.map((n) => [n.id, n]))
  const path = (n: any): string => {
    const names: string[] = []
    for (let x = n; x; x = x.parent_id ? byId.get(x.parent_id) : null) names.unshift(nameIn(x.name, x.i18n_json, contentLang))
    return names.join(' › ')
  }
  const items = all
    .filter((n) => !blocked.has(n.id) && !archivedRoots.has(n.root_id) && (ownRoot === null || n.root_id !== ownRoot))
    .map((n) => ({ label: path(n), value: String(n.id) }))
    .sort((a, b) => a.label.localeCompare(b.label))
  if (!items.length) return Promise.resolve(null)
  return new Promise((resolve) => {
    Dialog.create({ title, options: { type: 'radio', model: items[0].value, items }, cancel: true, class: 'zv-pl-ziel' })
      .onOk((v: string) => resolve(Number(v)))
      .onCancel(() => resolve(null))
  })
}
