// The teacher's view of the participants' question wall: counts, labels and the filter.

export interface QaItem {
  id: number
  text: string
  label?: string
  status: 'pending' | 'open' | 'answered' | 'hidden'
  reach: 'teacher' | 'all' | 'group'
  group?: string | null
  tag?: string
  votes?: number
  down?: number
  file?: { ref?: string; name?: string } | null
}

export const TAG_MAX = 30
export const HIDE_BELOW_CHOICES = [0, 2, 3, 5] as const

export function qaCounts(items: QaItem[]): { open: number; pending: number } {
  return {
    open: items.filter((i) => i.status === 'open').length,
    pending: items.filter((i) => i.status === 'pending').length,
  }
}

/** The labels in use, sorted, for the filter. */
export const qaTags = (items: QaItem[]): string[] => [...new Set(items.map((i) => i.tag ?? '').filter(Boolean))].sort((a, b) => a.localeCompare(b))

export const qaFiltered = (items: QaItem[], tag: string | null): QaItem[] => (tag ? items.filter((i) => i.tag === tag) : items)

const IMAGE = /\.(jpe?g|png|webp|gif)$/i
/** Only image attachments can go to the projector with the post. */
export const qaHasImage = (item: QaItem): boolean => IMAGE.test(String(item.file?.ref ?? ''))
