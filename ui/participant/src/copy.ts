// Copying a link on a phone: pages on the local network come over plain http, where browsers
// offer no clipboard API. Then the text is selected in its field and the old copy command tried;
// the caller tells the participant what really happened.
export type CopyOutcome = 'copied' | 'selected'

export interface CopyTools {
  clipboard?: { writeText(text: string): Promise<void> }
  // Selects the text in its field; the old copy command on the selection, true when it copied.
  selectAndCopy(): boolean
}

export async function copyLink(text: string, tools: CopyTools): Promise<CopyOutcome> {
  if (tools.clipboard && typeof tools.clipboard.writeText === 'function') {
    try {
      await tools.clipboard.writeText(text)
      return 'copied'
    } catch {
      // refused (no permission, no user gesture): fall back to the selection
    }
  }
  try {
    return tools.selectAndCopy() ? 'copied' : 'selected'
  } catch {
    return 'selected'
  }
}
