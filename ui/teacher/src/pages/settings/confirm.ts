// The confirmation before a destructive action; it names what goes.
import { Dialog } from 'quasar'

export function confirmDanger(title: string, message: string, ok: string): Promise<boolean> {
  return new Promise((resolve) =>
    Dialog.create({ title, message, cancel: true, persistent: true, style: 'white-space: pre-line', ok: { label: ok, color: 'negative', unelevated: true } })
      .onOk(() => resolve(true))
      .onCancel(() => resolve(false)),
  )
}
