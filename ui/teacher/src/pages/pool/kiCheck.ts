// Checking a pasted AI answer: 400 ms after the last change, and only the newest text's answer
// counts, since answers to earlier texts may arrive later.
export interface CheckFinding {
  title: string
  error: string
}

export interface CheckResult {
  error: string | null
  findings: CheckFinding[]
  questions: number
}

export function findingsOf(answer: any): CheckResult {
  const questions = Array.isArray(answer?.questions) ? answer.questions : []
  return {
    error: typeof answer?.error === 'string' && answer.error ? answer.error : null,
    findings: questions.filter((q: any) => typeof q?.error === 'string' && q.error).map((q: any) => ({ title: String(q.title ?? ''), error: q.error })),
    questions: questions.length,
  }
}

/** One line per finding: "title: error". */
export const findingsText = (f: CheckFinding[]) => f.map((x) => `${x.title}: ${x.error}`).join('\n')

export function createChecker(
  check: (text: string) => Promise<unknown>,
  show: (result: CheckResult | null, text: string) => void,
  onError: (e: unknown) => void,
  delayMs = 400,
) {
  let timer: ReturnType<typeof setTimeout> | null = null
  let seq = 0
  return {
    /** The text changed: checks it once the typing has paused. */
    changed(text: string) {
      if (timer) clearTimeout(timer)
      const mine = ++seq
      if (text.trim() === '') {
        show(null, text)
        return
      }
      timer = setTimeout(async () => {
        timer = null
        try {
          const answer = await check(text)
          if (mine === seq) show(findingsOf(answer), text)
        } catch (e) {
          if (mine === seq) onError(e)
        }
      }, delayMs)
    },
    pending: () => timer !== null,
    stop() {
      if (timer) clearTimeout(timer)
      timer = null
      seq++
    },
  }
}
