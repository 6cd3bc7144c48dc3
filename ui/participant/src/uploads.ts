// Pictures attached to answers are reduced before they travel; HEIC becomes JPEG where jpg is accepted.
import { fileKind, uploadMaxMb, uploadTypes } from './payload'

export type NamedBlob = Blob & { name: string }
const named = (blob: Blob, name: string): NamedBlob => Object.assign(blob, { name })

async function reencode(file: NamedBlob, longest: number, quality: number): Promise<Blob | null> {
  if (typeof createImageBitmap !== 'function') return null
  try {
    const bmp = await createImageBitmap(file)
    const scale = Math.min(1, longest / Math.max(bmp.width, bmp.height))
    const canvas = document.createElement('canvas')
    canvas.width = Math.round(bmp.width * scale)
    canvas.height = Math.round(bmp.height * scale)
    canvas.getContext('2d')!.drawImage(bmp, 0, 0, canvas.width, canvas.height)
    return await new Promise((r) => canvas.toBlob((b) => r(b), 'image/jpeg', quality))
  } catch {
    return null
  }
}

async function longestSide(file: Blob): Promise<number> {
  try {
    const bmp = await createImageBitmap(file)
    return Math.max(bmp.width, bmp.height)
  } catch {
    return 0
  }
}

/** The file as it is sent; throws "type" or "big". */
export async function prepareUpload(file: NamedBlob, options?: Record<string, unknown>): Promise<NamedBlob> {
  const types = uploadTypes(options)
  const jpgOk = types.includes('jpg')
  let out = file
  if (fileKind(out.name) === 'heic' && jpgOk) {
    const jpeg = await reencode(out, 3200, 0.9)
    if (jpeg) out = named(jpeg, out.name.replace(/\.[^.]*$/, '') + '.jpg')
  }
  if (fileKind(out.name) === 'heic' && !types.includes('heic')) throw new Error('type')
  if (jpgOk && ['jpg', 'webp', 'heic'].includes(fileKind(out.name))) {
    const side = await longestSide(out)
    if (side > 2560 || out.size > 2 * 1024 * 1024) {
      const small = await reencode(out, 2560, 0.85)
      if (small && small.size < out.size) out = named(small, out.name.replace(/\.[^.]*$/, '') + '.jpg')
    }
  }
  if (out.size > uploadMaxMb(options) * 1024 * 1024) throw new Error('big')
  return out
}
