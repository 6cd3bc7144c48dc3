// Files dropped for participants: the size is checked before anything is read, and the content goes
// to the backend as bare base64 (the command takes no "data:" prefix).

export const HANDOUT_MAX_BYTES = 20 * 1024 * 1024

export const tooLarge = (size: number): boolean => size > HANDOUT_MAX_BYTES

/** The base64 part of a data URL, or the text itself when it has no prefix. */
export function bareBase64(dataUrl: string): string {
  if (!dataUrl.startsWith('data:')) return dataUrl
  const comma = dataUrl.indexOf(',')
  // An empty file reads as "data:" alone.
  return comma >= 0 ? dataUrl.slice(comma + 1) : ''
}

/** Reads a file as base64 without the data-URL prefix. */
export function readBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(bareBase64(String(reader.result ?? '')))
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(file)
  })
}
