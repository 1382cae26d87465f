// node webservice/dist/main.js --port 0 --data DIR [--test] [--demo]
//   [--s3-endpoint URL] [--s3-bucket NAME] [--s3-region R] [--web DIR]
//   [--allow-origin ORIGIN]... [--cert-dir DIR] [--signed-ttl SECONDS] [--updates DIR]
// Prints {"baseUrl":"https://127.0.0.1:PORT","caFile":"…"} on one line once listening
// (with --demo also "demoToken", a sign-in code of the demo account for this run).
import { parseArgs } from 'node:util'
import { startStandin } from './server.js'

function fail(message: string): never {
  process.stderr.write(`vantel-standin: ${message}\n`)
  process.exit(2)
}

const { values } = (() => {
  try {
    return parseArgs({
      options: {
        port: { type: 'string', default: '0' },
        host: { type: 'string', default: '127.0.0.1' },
        data: { type: 'string' },
        test: { type: 'boolean', default: false },
        demo: { type: 'boolean', default: false },
        'cert-dir': { type: 'string' },
        'allow-origin': { type: 'string', multiple: true },
        's3-endpoint': { type: 'string' },
        's3-bucket': { type: 'string', default: 'vantel-managed' },
        's3-region': { type: 'string', default: 'us-east-1' },
        web: { type: 'string' },
        'signed-ttl': { type: 'string' },
        updates: { type: 'string' },
      },
    })
  } catch (e) {
    fail((e as Error).message)
  }
})()

if (!values.data) fail('--data DIR is required')
const port = Number(values.port)
if (!Number.isInteger(port) || port < 0 || port > 65535) fail(`invalid --port ${values.port}`)
const ttl = values['signed-ttl'] === undefined ? undefined : Number(values['signed-ttl'])
if (ttl !== undefined && !Number.isFinite(ttl)) fail('invalid --signed-ttl')

const envOrigins = (process.env.VANTEL2_ALLOWED_ORIGINS ?? '').split(',').map((s) => s.trim()).filter(Boolean)

const standin = await startStandin({
  port,
  host: values.host,
  dataDir: values.data,
  test: values.test,
  demo: values.demo,
  certDir: values['cert-dir'],
  allowOrigins: [...(values['allow-origin'] ?? []), ...envOrigins],
  webDir: values.web ?? null,
  signedTtl: ttl,
  updatesDir: values.updates ?? null,
  s3: values['s3-endpoint']
    ? {
        endpoint: values['s3-endpoint'],
        bucket: values['s3-bucket']!,
        region: values['s3-region']!,
        // The stand-in's managed storage is a local test server.
        accessKeyId: process.env.VANTEL2_S3_ACCESS_KEY ?? 'test',
        secretAccessKey: process.env.VANTEL2_S3_SECRET_KEY ?? 'test',
      }
    : null,
}).catch((e) => fail(e instanceof Error ? e.message : String(e)))

const info: Record<string, string> = { baseUrl: standin.baseUrl, caFile: standin.caFile }
if (standin.demoToken) info.demoToken = standin.demoToken
process.stdout.write(JSON.stringify(info) + '\n')

const stop = () => void standin.close().then(() => process.exit(0))
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
