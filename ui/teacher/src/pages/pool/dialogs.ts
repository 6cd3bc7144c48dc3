// The page's small dialogs; each resolves with the teacher's answer, or null/undefined on cancel.
import { Dialog } from 'quasar'
import { t } from '../../i18n'
import TopicNameDialog from './TopicNameDialog.vue'
import UsedDialog from './UsedDialog.vue'

export interface Names {
  name: string
  i18n: Record<string, any>
}

export interface Choice {
  value: number
  label: string
}

export function usePoolDialogs() {
  function topicNames(title: string, start: Names): Promise<Names | null> {
    return new Promise((resolve) => {
      Dialog.create({ component: TopicNameDialog, componentProps: { title, start } })
        .onOk((v: Names) => resolve(v))
        .onCancel(() => resolve(null))
    })
  }

  function text(title: string, label: string, value: string, multiline = false): Promise<string | null> {
    return new Promise((resolve) => {
      Dialog.create({
        title,
        prompt: { model: value, type: multiline ? 'textarea' : 'text', label, outlined: true },
        cancel: true,
        class: 'zv-pool-dialog',
      })
        .onOk((v: string) => resolve(v ?? ''))
        .onCancel(() => resolve(null))
    })
  }

  function confirm(title: string, message: string): Promise<boolean> {
    return new Promise((resolve) => {
      Dialog.create({ title, message, cancel: true, ok: { label: t('common.delete'), color: 'negative' }, class: 'zv-pool-dialog' })
        .onOk(() => resolve(true))
        .onCancel(() => resolve(false))
    })
  }

  /** A topic to move into; null is the top level. undefined when cancelled. */
  function chooseTopic(title: string, choices: Choice[], allowTop: boolean): Promise<number | null | undefined> {
    const items = [...(allowTop ? [{ value: -1, label: t('pool.topLevel') }] : []), ...choices]
    return new Promise((resolve) => {
      Dialog.create({
        title,
        options: { type: 'radio', model: String(items[0]?.value ?? -1), items: items.map((c) => ({ label: c.label, value: String(c.value) })) },
        cancel: true,
        class: 'zv-pool-dialog',
      })
        .onOk((v: string) => resolve(v === '-1' ? null : Number(v)))
        .onCancel(() => resolve(undefined))
    })
  }

  /** A scenario for the questions; null takes them out of their scenario. */
  function chooseScenario(choices: Choice[]): Promise<number | null | undefined> {
    const items = [{ value: -1, label: t('pool.scenarioNone') }, ...choices]
    return new Promise((resolve) => {
      Dialog.create({
        title: t('pool.bulkScenario'),
        message: choices.length ? undefined : t('pool.scenarioEmpty'),
        options: { type: 'radio', model: String(choices[0]?.value ?? -1), items: items.map((c) => ({ label: c.label, value: String(c.value) })) },
        cancel: true,
        class: 'zv-pool-dialog',
      })
        .onOk((v: string) => resolve(v === '-1' ? null : Number(v)))
        .onCancel(() => resolve(undefined))
    })
  }

  /** Something in use cannot be deleted: names its playlists and sessions; true when archiving is chosen. */
  function usedDialog(name: string, playlists: string[], sessions: string[], offerArchive: boolean): Promise<boolean> {
    return new Promise((resolve) => {
      Dialog.create({ component: UsedDialog, componentProps: { name, playlists, sessions, offerArchive } })
        .onOk(() => resolve(true))
        .onCancel(() => resolve(false))
    })
  }

  return { topicNames, text, confirm, chooseTopic, chooseScenario, usedDialog }
}
