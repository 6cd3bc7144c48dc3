// The handover QR code: byte mode of the UTF-8 text, level M, the smallest version that holds it,
// a quiet zone of four modules, one black path on a white square.
import qrcodegen from 'nayuki-qr-code-generator'

export function qrSvg(text: string): string {
  const bytes = Array.from(new TextEncoder().encode(text))
  let qr: qrcodegen.QrCode
  try {
    qr = qrcodegen.QrCode.encodeSegments([qrcodegen.QrSegment.makeBytes(bytes)], qrcodegen.QrCode.Ecc.MEDIUM, 1, 40, -1, false)
  } catch {
    throw new Error('zu lang')
  }
  const border = 4
  const size = qr.size + 2 * border
  const parts: string[] = []
  for (let y = 0; y < qr.size; y++) for (let x = 0; x < qr.size; x++) if (qr.getModule(x, y)) parts.push(`M${x + border},${y + border}h1v1h-1z`)
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges"><rect width="${size}" height="${size}" fill="#fff"/><path d="${parts.join('')}" fill="#000"/></svg>`
}
