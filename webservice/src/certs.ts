// The stand-in's TLS material: a self-signed certificate for 127.0.0.1 and
// localhost, made once with the openssl program. The desktop host trusts
// ca.pem through VANTEL2_CA_FILE.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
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
    // One self-signed certificate: it is both the server's certificate and
    // the trust anchor that clients are given (ca.pem is the same file), so
    // a client that pins the exact certificate for the host (WebKitGTK) and
    // one that trusts an authority (Node, curl, OpenSSL) both accept it.
    writeFileSync(join(work, 'ext.cnf'),
      '[req]\ndistinguished_name=dn\nx509_extensions=v3\nprompt=no\n[dn]\nCN=localhost\nO=Vantel2 local stand-in\n' +
      '[v3]\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:TRUE,pathlen:0\n' +
      'keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign\nextendedKeyUsage=serverAuth\n' +
      'subjectKeyIdentifier=hash\n')
    openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '825', '-sha256', '-config', 'ext.cnf',
      '-keyout', 'server-key.pem', '-out', 'server.pem'], work)
    copyFileSync(join(work, 'server.pem'), join(work, 'ca.pem'))
    if (!(existsSync(files.caFile) && existsSync(files.certFile) && existsSync(files.keyFile))) {
      for (const name of ['server-key.pem', 'server.pem', 'ca.pem']) renameSync(join(work, name), join(dir, name))
    }
  } finally {
    rmSync(work, { recursive: true, force: true })
  }
  return files
}

export function readCerts(files: CertFiles): { cert: Buffer; key: Buffer } {
  return { cert: readFileSync(files.certFile), key: readFileSync(files.keyFile) }
}
