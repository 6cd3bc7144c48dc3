// The width a text takes in a font, measured without laying it out.
let measure: CanvasRenderingContext2D | null | undefined

/** Whole pixels the text needs in the CSS font given; 0 where no canvas can measure. */
export function textWidth(text: string, font: string): number {
  if (measure === undefined) measure = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d')
  if (!measure) return 0
  measure.font = font
  return Math.ceil(measure.measureText(text).width)
}
