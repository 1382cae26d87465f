// Builds the interface with an empty column in the inspector's place (same
// width), so the loupe can be timed alone against the loupe with the
// inspector following it.
//   node bench/grid/build-no-inspector.mjs OUT_DIR
import { createRequire } from 'node:module'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = fileURLToPath(new URL('.', import.meta.url))
const frontend = resolve(here, '../../frontend')
const { build } = await import(createRequire(join(frontend, 'package.json')).resolve('vite'))
await build({
  root: frontend,
  configFile: join(frontend, 'vite.config.ts'),
  logLevel: 'warn',
  build: { outDir: resolve(process.argv[2]), emptyOutDir: true },
  resolve: {
    dedupe: ['vue'],
    alias: [{ find: /^\.\.\/screens\/library\/Inspector\.vue$/, replacement: join(here, 'NoInspector.vue') }],
  },
})
