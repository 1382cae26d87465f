// The stand-in's TLS material: a local certificate authority and a server
// certificate for 127.0.0.1 / localhost signed by it, made once with the
// openssl program. The desktop host trusts ca.pem through VANTEL2_CA_FILE.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export interface CertFiles {
  dir: string
  caFile: string
  certFile: string
  keyFile: string
}

/** webservice/certs, beside the package. */
export function defaultCertDir(): string {
  // dist/out/webservice/src/certs.js → webservice/
  const here = dirname(fileURLToPath(import.meta.url))
  return join(here, '..', '..', '..', '..', 'certs')
}

export function certFiles(dir: string): CertFiles {
  return { dir, caFile: join(dir, 'ca.pem'), certFile: join(dir, 'server.pem'), keyFile: join(dir, 'server-key.pem') }
}

function openssl(args: string[], cwd: string): void {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] })
}

/** Makes the certificates when any is missing; answers their paths. */
export function ensureCerts(dir: string = defaultCertDir()): CertFiles {
  const files = certFiles(dir)
  if (existsSync(files.caFile) && existsSync(files.certFile) && existsSync(files.keyFile)) return files
  mkdirSync(dir, { recursive: true })
  // Built in a scratch folder and moved into place, so that a failed or
  // concurrent run never leaves a half set under the final names.
  const work = join(dir, `.tmp-${process.pid}-${Date.now()}`)
  mkdirSync(work, { recursive: true })
  try {
    openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '3650', '-subj', '/CN=Vantel2 local CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
      '-keyout', 'ca-key.pem', '-out', 'ca.pem'], work)
    openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=localhost', '-keyout', 'server-key.pem',
      '-out', 'server.csr'], work)
    writeFileSync(join(work, 'ext.cnf'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
      'keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n')
    openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-CAcreateserial',
      '-days', '825', '-sha256', '-extfile', 'ext.cnf', '-out', 'server.pem'], work)
    if (!(existsSync(files.caFile) && existsSync(files.certFile) && existsSync(files.keyFile))) {
      for (const name of ['ca-key.pem', 'server-key.pem', 'server.pem', 'ca.pem']) renameSync(join(work, name), join(dir, name))
    }
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
  return files
}

export function readCerts(files: CertFiles): { cert: Buffer; key: Buffer } {
  return { cert: readFileSync(files.certFile), key: readFileSync(files.keyFile) }
}
