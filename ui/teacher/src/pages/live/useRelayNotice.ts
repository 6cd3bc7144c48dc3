// What the live page says about its relay connection: lost with its reason, taken over by another
// host, or back again.
import { ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { useQuasar } from 'quasar'

export function useRelayNotice() {
  const { t } = useI18n()
  const $q = useQuasar()
  const relayNotice = ref('')
  function onRelay(p: any) {
    if (!p || typeof p !== 'object') return
    if (p.connected) {
      if (relayNotice.value && !relayReplaced) $q.notify({ type: 'positive', message: t('live.relayBack') })
      if (!relayReplaced) relayNotice.value = ''
      return
    }
    const reason = typeof p.reason === 'string' ? p.reason : null
    if (reason === 'replaced') {
      relayReplaced = true
      relayNotice.value = t('live.relayReplaced')
    } else if (reason && ['busy', 'host_outdated', 'rate_limited', 'room_taken'].includes(reason))
      relayNotice.value = `${t('live.relayLost')} ${t(`live.relayReason.${reason}`)}`
    else if (reason) relayNotice.value = `${t('live.relayLost')} ${t('live.relayReasonOther', { code: reason })}`
    else relayNotice.value = t('live.relayLost')
  }
  let relayReplaced = false
  return { relayNotice, onRelay }
}
