// Images pasted, dropped or chosen in the editor: checked, read as canonical Base64 and stored
// through media_store; the reference goes into the text as a Markdown image line.

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024

export class ImageRefused extends Error {
  constructor(readonly key: string) {
    super(key)
  }
}

/** Base64 of a data URL, without its "data:…;base64," prefix. */
export function base64Of(dataUrl: string): string {
  const at = dataUrl.indexOf('base64,')
  return at >= 0 ? dataUrl.slice(at + 'base64,'.length) : dataUrl
}

/** Reads a picture as Base64; a file over 10 MiB is refused before it is read. */
export function readImage(file: Blob): Promise<{ dataBase64: string; mime: string }> {
  if (file.size > MAX_IMAGE_BYTES) return Promise.reject(new ImageRefused('qeditor.imageTooBig'))
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onerror = () => reject(reader.error ?? new Error('read failed'))
    reader.onload = () => resolve({ dataBase64: base64Of(String(reader.result ?? '')), mime: file.type || 'application/octet-stream' })
    reader.readAsDataURL(file)
  })
}

/** The reference the options and the Markdown use for a stored name. */
export const mediaRef = (stored: string): string => (stored.startsWith('media/') ? stored : `media/${stored}`)

/** The alternative text as it may stand inside the brackets of a Markdown image. */
const altInMarkdown = (alt: string) =>
  alt
    .replace(/[\r\n]+/g, ' ')
    .replace(/([\\[\]])/g, '\\$1')
    .trim()

/**
 * Inserts an image line at the cursor: on a line of its own, with line breaks added before and after
 * as needed. Returns the new text and the cursor position after the line.
 */
export function insertImageLine(text: string, cursor: number, ref: string, alt: string): { text: string; cursor: number } {
  const at = Math.max(0, Math.min(cursor, text.length))
  const before = text.slice(0, at)
  const after = text.slice(at)
  const line = `![${altInMarkdown(alt)}](${ref})`
  const lead = before === '' || before.endsWith('\n') ? '' : '\n'
  const tail = after === '' ? '' : after.startsWith('\n') ? '' : '\n'
  const head = before + lead + line
  return { text: head + tail + after, cursor: head.length + tail.length }
}

/** The first image among pasted or dropped data. */
export function imageFrom(data: DataTransfer | null | undefined): File | null {
  if (!data) return null
  for (const f of Array.from(data.files ?? [])) if (f.type.startsWith('image/')) return f
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const f = item.getAsFile()
      if (f) return f
    }
  }
  return null
}
