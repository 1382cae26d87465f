// The interface under the stand-in's /app/ in Debian's chromium, under the
// policy the stand-in serves it with: the frame, the grid's thumbnails, a
// video and a page face load from the managed storage (s3rver) with no
// policy violation; the page cannot be framed; and an object stored as HTML
// (another account's overwrite of a web image, say) never runs script on
// the interface's origin, neither opened from a share page nor directly.
//   NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/app-policy.e2e.mjs
//     (after npm run build in frontend/ and webservice/)
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { browserRun, call, hasCommand, paths, signedInPage, startS3rver } from './support.mjs'

const { artefacts, dist, root } = paths
const BUCKET = 'policy-e2e'
const aws4 = createRequire(join(root, 'webservice/package.json'))('aws4')

/** PUT of one object with its stored type on s3rver (keys S3RVER / S3RVER). */
async function put(endpoint, key, body, type) {
  const url = new URL(endpoint)
  const path = `/${BUCKET}/${key}`
  const signed = aws4.sign({ host: url.host, path, method: 'PUT', service: 's3', region: 'us-east-1', body,
    headers: { 'Content-Type': type } }, { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' })
  const res = await fetch(`${endpoint}${path}`, { method: 'PUT', headers: signed.headers, body })
  if (!res.ok) throw new Error(`PUT ${key}: ${res.status}`)
}

const run = browserRun([[hasCommand('ffmpeg'), 'ffmpeg (Debian package ffmpeg)']])
const { check } = run

const tmp = mkdtempSync(join(tmpdir(), 'vantel-policy-e2e-'))
run.atEnd(() => rmSync(tmp, { recursive: true, force: true }))
const s3 = await startS3rver(root, join(tmp, 's3'), BUCKET)
run.atEnd(() => s3.child.kill('SIGTERM'))
const { base } = await run.standin('vantel-policy-e2e-data-', ['--web', dist, '--s3-endpoint', s3.endpoint, '--s3-bucket', BUCKET],
  { VANTEL2_S3_ACCESS_KEY: 'S3RVER', VANTEL2_S3_SECRET_KEY: 'S3RVER' })
const browser = await run.chromium()

await run.main('app policy run', async () => {
  const seed = await call(base, 'POST', '/__test/seed', {
    users: [{ email: 'policy@example.test', password: 'pw-policy', name: 'Politique' }],
    sessions: [{ user: 'policy@example.test', name: 'Mariage Inès', type: 'mariage', shoot_date: '2025-06-14' }],
  })
  const { token, id: userId } = seed.users[0]
  const uuid = (n) => `5e1c0000-0000-4000-8000-${String(n).padStart(12, '0')}`
  await call(base, 'POST', '/__test/seed', { photos: [
    { id: uuid(1), session_id: seed.sessions[0], width: 400, height: 300, format: 'jpg', original_filename: 'IMG_0001.JPG' },
    { id: uuid(2), session_id: seed.sessions[0], width: 400, height: 300, format: 'jpg', original_filename: 'IMG_0002.JPG' },
    { id: uuid(3), session_id: seed.sessions[0], width: 320, height: 240, format: 'mp4', original_filename: 'MVI_0003.MP4',
      media_type: 'video', duration_ms: 1000, video_renditions: '240' },
  ] })
  const jpeg = join(tmp, 'thumb.jpg')
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=300x225', '-frames:v', '1', '-q:v', '4', '-y', jpeg])
  const clip = join(tmp, 'clip.mp4')
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '1', '-c:v', 'libx264',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-y', clip])
  for (const n of [1, 2, 3]) await put(s3.endpoint, `${userId}/${uuid(n)}/v1/thumb.jpg`, readFileSync(jpeg), 'image/jpeg')
  await put(s3.endpoint, `${userId}/${uuid(3)}/v1/video_240.mp4`, readFileSync(clip), 'video/mp4')
  // The second photo's web image overwritten with a page that would read the token and send it away.
  await put(s3.endpoint, `${userId}/${uuid(2)}/v1/web.jpg`, Buffer.from(
    '<!doctype html><title>pris</title><script>new Image().src = "/stolen?" + encodeURIComponent(localStorage.getItem("vantel2-token"))</script>'),
  'text/html')

  const { context, page, errors } = await signedInPage(browser, token, { viewport: { width: 1280, height: 800 } })
  await context.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`))
  })
  const answer = await page.goto(`${base}/app/`)
  const policy = answer.headers()['content-security-policy'] ?? ''
  check('/app/ is served under its policy, never framed', policy.includes("script-src 'self'") && policy.includes("frame-ancestors 'none'") &&
    answer.headers()['x-content-type-options'] === 'nosniff', policy)
  await page.waitForSelector('[data-test="frame"]')
  await page.click('[data-test="session-card"]:has-text("Mariage Inès")')
  await page.waitForFunction(() => document.querySelectorAll('[data-test="photo-cell"]').length === 3)
  const loaded = await page.waitForFunction(() => document.querySelectorAll('[data-test="cell-img"].loaded').length === 3, null,
    { timeout: 15000 }).then(() => true, () => false)
  check('the thumbnails load through the signed addresses under the policy', loaded)

  // The video and a thumbnail of the page's own origin, in the page itself.
  const urls = await call(base, 'GET', `/api/photos/session/${seed.sessions[0]}/urls`, undefined, token)
  const media = await page.evaluate(async ({ video, image }) => {
    const v = document.createElement('video')
    v.muted = true
    v.src = video
    document.body.appendChild(v)
    const played = await new Promise((ok) => {
      v.onloadeddata = () => ok(true)
      v.onerror = () => ok(false)
      setTimeout(() => ok(false), 10000)
    })
    const img = new Image()
    img.src = image
    await img.decode().catch(() => {})
    v.remove()
    const face = new FontFace('Policy Inter', 'url(fonts/Inter-Bold.ttf)')
    const font = await face.load().then((f) => f.status, (e) => String(e))
    return { played, width: img.naturalWidth, font }
  }, { video: urls.urls[uuid(3)].videoUrls['240'], image: urls.urls[uuid(1)].thumbUrl })
  check('a video and an image from the storage play and show under the policy', media.played && media.width === 300, JSON.stringify(media))
  check('a face of the interface loads under the policy', media.font === 'loaded', JSON.stringify(media))
  await page.screenshot({ path: join(artefacts, 'app-policy-grid.png') })
  check('/app/: no policy violation', (await page.evaluate(() => window.__violations)).length === 0,
    JSON.stringify(await page.evaluate(() => window.__violations)))
  check('/app/: no page errors', errors.length === 0, errors.join('; '))

  // Framed by another page: refused.
  const framing = await context.newPage()
  await framing.setContent(`<iframe src="${base}/app/" width="400" height="300"></iframe>`)
  await framing.waitForTimeout(1500)
  const framed = framing.frames().find((f) => f !== framing.mainFrame())
  const inside = framed ? await framed.evaluate(() => !!document.querySelector('#app')).catch(() => false) : false
  check('/app/ cannot be framed by another page', !inside)
  await framing.close()

  // The overwritten web image: the share page shows it as an image (which it is not), and opened
  // directly it is downloaded, never run; the token never leaves.
  const link = await call(base, 'POST', '/api/shares', { photoId: uuid(2), mode: 'view', expiresAt: null }, token)
  await call(base, 'DELETE', '/__test/requests')
  const share = await context.newPage()
  await share.goto(`${base}/s/${link.token}`)
  const src = await share.getAttribute('img', 'src')
  const direct = await context.newPage()
  const opened = await direct.goto(src).then((a) => a?.headers() ?? null, (e) => String(e))
  await direct.waitForTimeout(1000)
  const stolen = (await call(base, 'GET', '/__test/requests')).filter((r) => r.path === '/stolen')
  check('a stored HTML page never runs on the interface\'s origin', stolen.length === 0, JSON.stringify(stolen))
  check('opened directly, it is a download, not a page', typeof opened === 'string' ? /download/i.test(opened) : false, String(opened))
  await context.close()
})
