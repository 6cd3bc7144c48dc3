// Notices of the settings page: a failure with several lines stays longer.
import { Notify } from 'quasar'
import { errorText } from '../../bridge'

export function failNotice(e: unknown): void {
  const message = errorText(e)
  const multi = message.includes('\n')
  Notify.create({ type: 'negative', message, multiLine: multi, timeout: multi ? 15000 : 6000, html: false })
}

export function doneNotice(message: string): void {
  Notify.create({ type: 'positive', message })
}
