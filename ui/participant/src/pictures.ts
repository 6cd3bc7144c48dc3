// Pictures kept on the device for the follow-up: small SVG and GIF as they are, everything else
// drawn on white at most 1200 pixels on its longer side and kept as JPEG.
import { keepsOriginal } from './review'

const LONGEST = 1200
const QUALITY = 0.82

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(blob)
  })
}

/** The picture as a data URL for the stored set; null when it cannot be decoded. */
export async function pictureForReview(blob: Blob): Promise<string | null> {
  if (keepsOriginal(blob.type, blob.size)) return dataUrl(blob)
  if (typeof createImageBitmap !== 'function' || typeof document === 'undefined') return null
  try {
    const bitmap = await createImageBitmap(blob)
    const scale = Math.min(1, LONGEST / Math.max(bitmap.width, bitmap.height, 1))
    const canvas = document.createElement('canvas')
    canvas.width = Math.max(1, Math.round(bitmap.width * scale))
    canvas.height = Math.max(1, Math.round(bitmap.height * scale))
    const ctx = canvas.getContext('2d')
    if (!ctx) return null
    ctx.fillStyle = '#fff'
    ctx.fillRect(0, 0, canvas.width, canvas.height)
    ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height)
    return canvas.toDataURL('image/jpeg', QUALITY)
  } catch {
    return null
  }
}
