// File dialogs. In the application shell they are GTK's own; the test host has none, so there a
// small page dialog asks for the path, and tests use real files in their temporary folder.
import { Dialog } from 'quasar'
import { bridge } from './bridge'
import { t } from './i18n'

export interface FileFilter {
  name: string
  extensions: string[]
}

export interface FileDialogOptions {
  title?: string
  defaultPath?: string
  filters?: FileFilter[]
  /** Choose a folder instead of a file. */
  directory?: boolean
}

function askForPath(kind: 'open' | 'save', opts: FileDialogOptions): Promise<string | null> {
  return new Promise((resolve) => {
    Dialog.create({
      title: opts.title ?? t(kind === 'open' ? 'files.openTitle' : 'files.saveTitle'),
      message: t('files.pathPrompt'),
      prompt: { model: opts.defaultPath ?? '', type: 'text', isValid: (v: string) => v.trim() !== '' },
      cancel: true,
      persistent: true,
      class: 'zv-pfad-dialog',
    })
      .onOk((v: string) => resolve(v.trim()))
      .onCancel(() => resolve(null))
      .onDismiss(() => resolve(null))
  })
}

/** Asks for a file to read; null when the teacher cancels. */
export async function openFile(opts: FileDialogOptions = {}): Promise<string | null> {
  const b = bridge()
  if (!b.native) return askForPath('open', opts)
  const r = await b.invoke<string | string[] | null>('plugin:dialog|open', { ...opts, multiple: false })
  return Array.isArray(r) ? (r[0] ?? null) : r
}

/** Asks where to write a file; null when the teacher cancels. */
export async function saveFile(opts: FileDialogOptions = {}): Promise<string | null> {
  const b = bridge()
  if (!b.native) return askForPath('save', opts)
  return b.invoke<string | null>('plugin:dialog|save', { ...opts })
}
