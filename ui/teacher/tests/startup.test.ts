import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { startDropGuard } from '../src/startup/dropGuard'
import { migrateExpertMode } from '../src/startup/expert'
import { startExternalLinks } from '../src/startup/links'
import { forgetPrefs, pref } from '../src/composables/usePrefs'
import { setBridge } from '../src/bridge'

function dragEvent(type: string) {
  const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { dataTransfer: { dropEffect: string } }
  e.dataTransfer = { dropEffect: 'copy' }
  return e
}

describe('drop guard', () => {
  const zone = document.createElement('div')
  const outside = document.createElement('div')
  beforeEach(() => {
    document.body.append(zone, outside)
    zone.addEventListener('dragover', (e) => e.preventDefault())
  })

  it('refuses a drag that no page handled and leaves handled ones alone', () => {
    const fresh = new EventTarget() as unknown as Window
    startDropGuard(fresh)
    const stray = dragEvent('dragover')
    ;(fresh as unknown as EventTarget).dispatchEvent(stray)
    expect(stray.defaultPrevented).toBe(true)
    expect(stray.dataTransfer.dropEffect).toBe('none')

    startDropGuard(window)
    const handled = dragEvent('dragover')
    zone.dispatchEvent(handled)
    expect(handled.dataTransfer.dropEffect).toBe('copy')
    const drop = dragEvent('drop')
    outside.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)
  })
})

describe('expert mode carried over', () => {
  beforeEach(() => {
    localStorage.clear()
    forgetPrefs()
  })

  it.each([
    ['0', true, null],
    ['1', false, '1'],
  ])('old simple view %s gives expert mode %s', (old, experte, left) => {
    localStorage.setItem('live.simpleView', old)
    localStorage.setItem('live.viewHintSeen', '1')
    migrateExpertMode()
    expect(pref('ui.experte').value).toBe(experte)
    expect(localStorage.getItem('live.simpleView')).toBe(left)
    expect(localStorage.getItem('live.viewHintSeen')).toBe(experte ? null : '1')
  })
})

describe('external links', () => {
  const invoked: any[] = []
  beforeEach(() => {
    setBridge({
      label: 'cockpit',
      native: true,
      invoke: async (name: string, args?: Record<string, unknown>) => {
        invoked.push([name, args])
        return null as any
      },
      listen: async () => () => {},
      emit: async () => {},
      emit_to: async () => {},
      commands: async () => [],
    })
  })
  afterEach(() => setBridge(null))

  it('sends web and mail links to the shell and keeps in-app links', () => {
    startExternalLinks()
    document.body.innerHTML =
      '<a id="ext" href="https://example.org/x"><span id="inner">x</span></a><a id="mail" href="MAILTO:a@b.de">m</a><a id="app" href="#/cockpit/pool">p</a>'
    const click = (id: string) => {
      const e = new MouseEvent('click', { bubbles: true, cancelable: true })
      document.getElementById(id)!.dispatchEvent(e)
      return e
    }
    expect(click('inner').defaultPrevented).toBe(true)
    expect(click('mail').defaultPrevented).toBe(true)
    expect(click('app').defaultPrevented).toBe(false)
    expect(invoked).toEqual([
      ['link_open', { url: 'https://example.org/x' }],
      ['link_open', { url: 'mailto:a@b.de' }],
    ])
  })

  it('opens the link in a new browser window outside the shell', () => {
    setBridge({ label: 'cockpit', native: false } as any)
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    document.body.innerHTML = '<a id="ext" href="https://example.org/y">y</a>'
    document.getElementById('ext')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(open).toHaveBeenCalledWith('https://example.org/y', '_blank', 'noopener')
  })
})
