// Starts the web-service stand-in (built into webservice/dist) once for the
// whole run, in test mode, and hands its base address to the tests.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { TestProject } from 'vitest/node'

declare module 'vitest' {
  export interface ProvidedContext {
    standinBase: string | null
  }
}

export default async function setup(project: TestProject) {
  const main = fileURLToPath(new URL('../../webservice/dist/main.js', import.meta.url))
  if (!existsSync(main)) {
    // A missing stand-in fails the run; a developer on a partial machine may
    // skip its tests instead (VANTEL2_ALLOW_SKIP=1), and make test lists them.
    const why = 'the stand-in is not built (webservice/dist/main.js; npm run build in webservice/)'
    if (process.env.VANTEL2_ALLOW_SKIP !== '1') throw new Error(`missing: ${why} (VANTEL2_ALLOW_SKIP=1 skips instead)`)
    console.warn(`skipped: ${why}`)
    project.provide('standinBase', null)
    return
  }
  const data = mkdtempSync(join(tmpdir(), 'vantel-frontend-'))
  const child: ChildProcess = spawn(process.execPath, [main, '--port', '0', '--data', data, '--test'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const line = await new Promise<string>((resolve, reject) => {
    let out = ''
    child.stdout!.on('data', (c) => {
      out += c
      if (out.includes('\n')) resolve(out.split('\n')[0])
    })
    child.once('exit', (code) => reject(new Error(`stand-in exited with ${code}`)))
  })
  project.provide('standinBase', JSON.parse(line).baseUrl as string)
  return () => {
    child.kill('SIGTERM')
    rmSync(data, { recursive: true, force: true })
  }
}
