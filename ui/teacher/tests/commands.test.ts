import { describe, it, expect, vi, afterEach } from 'vitest'
import { commandBound, commandTable, loadCommands, useCommands } from '../src/composables/useCommands'
import type { Bridge, CommandInfo } from '../src/bridge'

const LIST: CommandInfo[] = [
  { name: 'beamer_set_visible', kind: 'sync', bound: true },
  { name: 'second_window_open', kind: 'sync', bound: false },
  { name: 'link_check', kind: 'async', bound: true },
]

const bridgeAnswering = (commands: () => Promise<unknown>) => ({ label: 'cockpit', native: false, commands }) as unknown as Bridge

describe('controls of unbound commands', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['beamer_set_visible', true],
    ['link_check', true],
    ['second_window_open', false],
    ['not_in_the_registry', false],
  ])('%s is usable: %s', (name, usable) => {
    expect(commandBound(name, commandTable(LIST))).toBe(usable)
  })

  it('shows everything while no list could be read', () => {
    expect(commandBound('second_window_open', null)).toBe(true)
  })

  it('follows the list the backend answers, and shows everything again when it cannot answer', async () => {
    const { bound } = useCommands()
    await loadCommands(bridgeAnswering(async () => LIST))
    expect([bound('beamer_set_visible'), bound('second_window_open')]).toEqual([true, false])

    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await loadCommands(bridgeAnswering(async () => Promise.reject('Command commands not found')))
    expect(bound('second_window_open')).toBe(true)
    await loadCommands(bridgeAnswering(async () => ({ not: 'a list' })))
    expect(bound('second_window_open')).toBe(true)
    expect(log).toHaveBeenCalledTimes(2)
  })
})
