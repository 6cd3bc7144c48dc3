// Choosing the playlist into which a whole playlist is inserted as a section.
import { Dialog } from 'quasar'
import { t } from '../../i18n'

export function chooseOtherRoot(roots: { id: number; label: string }[], name: string): Promise<number | null> {
  return new Promise((resolve) => {
    if (!roots.length) {
      Dialog.create({ title: t('plExtra.copyInto'), message: t('plExtra.noOther') }).onDismiss(() => resolve(null))
      return
    }
    Dialog.create({
      title: t('plExtra.copyInto'),
      message: t('plExtra.copyIntoMsg', { name }),
      options: { type: 'radio', model: String(roots[0].id), items: roots.map((r) => ({ value: String(r.id), label: r.label })) },
      cancel: true,
      persistent: true,
      class: 'zv-pl-copy-into',
    })
      .onOk((id: string) => resolve(Number(id)))
      .onCancel(() => resolve(null))
  })
}
