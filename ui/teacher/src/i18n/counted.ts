// Sentences with several counts ("1 topic, 20 questions"): one message cannot choose a plural form for
// each of them, so every count is put in as its own counted noun from the bundle's `count` texts.

type Translate = (key: string, ...args: any[]) => string

/** Each value n as `count.<name>` in its plural form: { topics: 1 } -> { topics: "1 topic" }. */
export function counted(t: Translate, values: Record<string, number | null | undefined>): Record<string, string> {
  return Object.fromEntries(Object.entries(values).map(([name, n]) => [name, t(`count.${name}`, Number(n ?? 0))]))
}

/** The counted nouns of the values that are not zero, in their order: "1 course, 3 media files". */
export function countedList(t: Translate, values: Record<string, number | null | undefined>): string {
  return Object.entries(counted(t, values))
    .filter(([name]) => Number(values[name] ?? 0) !== 0)
    .map(([, text]) => text)
    .join(', ')
}
