// Which backend commands this build binds. A control whose command has no function behind it stays
// hidden instead of failing on click. The list is read once per window at start-up; when it cannot
// be read, every control shows, and a click reports whatever goes wrong as before.
import { shallowRef } from 'vue'
import { bridge, type Bridge, type CommandInfo } from '../bridge'

const boundByName = shallowRef<ReadonlyMap<string, boolean> | null>(null)

export function commandTable(list: CommandInfo[]): ReadonlyMap<string, boolean> {
  return new Map(list.map((c) => [c.name, c.bound === true]))
}

/** A command is usable when the list says it is bound, or when there is no list. */
export function commandBound(name: string, table: ReadonlyMap<string, boolean> | null = boundByName.value): boolean {
  return table === null || table.get(name) === true
}

/** Start-up step: asks the backend for its commands. */
export async function loadCommands(b: Bridge = bridge()): Promise<void> {
  try {
    const list = await b.commands()
    if (!Array.isArray(list)) throw new Error('no list of commands')
    boundByName.value = commandTable(list)
  } catch (e) {
    boundByName.value = null
    console.error('Befehlsliste nicht gelesen:', e)
  }
}

export function useCommands() {
  return { bound: (name: string) => commandBound(name) }
}
