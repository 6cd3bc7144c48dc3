// A content language as the interface names it: "Englisch" in German, "English" in English. A code
// the platform does not know keeps the name the teacher gave it.
export function languageName(code: string, locale: string, stored?: string | null): string {
  try {
    const name = new Intl.DisplayNames([locale], { type: 'language' }).of(code)
    if (name && name.toLowerCase() !== code.toLowerCase()) return name
  } catch {
    // not a valid language tag: the stored name below
  }
  return stored?.trim() || code
}
