// Build step: makes webservice/certs once (see src/certs.ts).
import { ensureCerts } from '../dist/out/webservice/src/certs.js'
import { writeFileSync } from 'node:fs'

writeFileSync(new URL('../dist/main.js', import.meta.url), "import './out/webservice/src/main.js'\n")
const files = ensureCerts()
console.log(`webservice: certificate authority ${files.caFile}`)
