// The chart of the selected question as the cockpit has it, and the clusters the projector shows.

/** The running or revealed chart of a session question, or null. */
export function chartOf(snap: Record<string, any>, sqId: number | null): Record<string, any> | null {
  if (sqId === null) return null
  if (snap.live_chart?.sq_id === sqId && snap.live_chart.chart) return snap.live_chart.chart
  if (snap.revealed?.sq_id === sqId && snap.revealed.chart) return snap.revealed.chart
  return null
}

/** The payload of session://beamer_clusters for an ideas chart. */
export function clusterView(title: string, chart: Record<string, any>): { title: string; groups: { name: string; count: number }[]; ungrouped: number } {
  const ideas: any[] = Array.isArray(chart.ideas) ? chart.ideas : []
  const groups: any[] = Array.isArray(chart.groups) ? chart.groups : []
  return {
    title,
    groups: groups.map((g) => ({ name: String(g.name ?? ''), count: Number(g.size ?? 0) })),
    ungrouped: ideas.filter((i) => !i.group).length,
  }
}
