import { mountParticipant } from './participant_main'
import './style.css'

const params = new URLSearchParams(location.hash.replace(/^#/, ''))
// The remote control is a lazy chunk: participants never load it.
if (params.get('fb') === '1') void import('./remote_main').then((m) => m.mountRemote('#app'))
else mountParticipant('#app')
