// Which preferences a reset to the default settings keeps: connections, content languages,
// raw-export choices, update and sample settings, the language and a few settings of the person.

const KEEP_PREFIXES = ['conn.', 'content.', 'archive.raw', 'update.', 'samples.']
const KEEP_KEYS = new Set(['zentavio.locale', 'ui.experte', 'ui.modusHinweisGesehen', 'onboarding.done', 'archive.anonymizeDefault'])

export const keptOnReset = (key: string): boolean => KEEP_KEYS.has(key) || KEEP_PREFIXES.some((p) => key.startsWith(p))
