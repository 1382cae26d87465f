// Where the time of one interaction goes: a chromium performance trace
// (through playwright-core's CDP session) around it, summed as self time of
// the renderer's main thread by phase (script, style, layout, paint and
// compositing, the rest), with the heaviest trace events. Used by
// grid-bench.mjs when BENCH_TRACE is set.

const CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8.execute']

// Trace event names by phase (the rest is "other").
const PHASES = {
  script: /^(FunctionCall|EvaluateScript|v8\.|V8\.|RunMicrotasks|EventDispatch|TimerFire|FireAnimationFrame|FireIdleCallback|ParseHTML)/,
  style: /^(UpdateLayoutTree|RecalculateStyles|Document::(recalcStyle|rebuildLayoutTree|updateStyleInvalidationIfNeeded|UpdateStyleAndLayoutTree))/,
  layout: /^(Layout|UpdateLayout|LocalFrameView::performLayout|IntersectionObserverController|HitTest)/,
  paint: /^(PrePaint|Blink\.(PrePaint|CompositingInputs|Paint)|Paint|CullRectUpdate|Layerize|UpdateLayer|Commit|CompositeLayers|PaintImage|Decode|Rasterize|RasterTask)/,
}
const phaseOf = (name) => Object.keys(PHASES).find((k) => PHASES[k].test(name)) ?? 'other'

/** Runs `act()` (a promise) under a trace; returns its result and the summary. */
export async function traced(page, act) {
  const cdp = await page.context().newCDPSession(page)
  const events = []
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value))
  const complete = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok))
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: CATEGORIES } })
  const result = await act()
  await cdp.send('Tracing.end')
  await complete
  await cdp.detach()
  return { result, summary: summarise(events) }
}

/** Self time (ms) of the main thread's complete events by phase, and the heaviest names. */
export function summarise(events) {
  const threads = new Map()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain') threads.set(`${e.pid}:${e.tid}`, true)
  // Begin/end pairs become complete events.
  const open = new Map()
  const spans = []
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`
    if (!threads.has(key)) continue
    if (e.ph === 'X' && typeof e.dur === 'number') spans.push({ key, name: e.name, ts: e.ts, end: e.ts + e.dur })
    else if (e.ph === 'B') (open.get(key + e.name) ?? open.set(key + e.name, []).get(key + e.name)).push(e.ts)
    else if (e.ph === 'E') {
      const ts = open.get(key + e.name)?.pop()
      if (ts !== undefined) spans.push({ key, name: e.name, ts, end: e.ts })
    }
  }
  spans.sort((a, b) => a.key.localeCompare(b.key) || a.ts - b.ts || b.end - a.end)
  const self = new Map()
  const stacks = new Map()
  for (const s of spans) {
    const stack = stacks.get(s.key) ?? stacks.set(s.key, []).get(s.key)
    while (stack.length > 0 && stack[stack.length - 1].end <= s.ts) stack.pop()
    const parent = stack[stack.length - 1]
    const dur = s.end - s.ts
    if (parent) parent.self -= Math.min(dur, parent.end - s.ts)
    s.self = dur
    stack.push(s)
  }
  for (const s of spans) self.set(s.name, (self.get(s.name) ?? 0) + s.self / 1000)
  const phases = { script: 0, style: 0, layout: 0, paint: 0, other: 0 }
  for (const [name, t] of self) phases[phaseOf(name)] += t
  const top = [...self].filter(([, t]) => t >= 0.5).sort((a, b) => b[1] - a[1]).slice(0, 8)
  return { phases, top }
}

export function summaryText({ phases, top }) {
  const p = Object.entries(phases).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')
  return `    main thread (ms): ${p}\n    heaviest: ${top.map(([n, t]) => `${n} ${t.toFixed(0)}`).join(', ')}`
}

/** Runs `act()` under the JS sampling profiler; the functions with the most self time (ms). */
export async function profiled(page, act) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  await cdp.send('Profiler.start')
  const result = await act()
  const { profile } = await cdp.send('Profiler.stop')
  await cdp.detach()
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map()
  const dt = profile.timeDeltas
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    self.set(name, (self.get(name) ?? 0) + (dt[i + 1] ?? 0) / 1000)
  })
  // The caller of each built-in (a layout read, a query), so it names who ran it.
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n)
  profile.samples.forEach((id, i) => {
    const n = byId.get(id)
    if (n.callFrame.url !== '' || !n.callFrame.functionName || n.callFrame.functionName.startsWith('(')) return
    const p = parent.get(id)?.callFrame
    if (!p) return
    const name = `${n.callFrame.functionName} from ${p.functionName || '(anonymous)'}:${p.lineNumber + 1}:${p.columnNumber + 1}`
    self.set(name, (self.get(name) ?? 0) + (dt[i + 1] ?? 0) / 1000)
  })
  const top = [...self].filter(([n]) => !/^\((idle|program|garbage collector)\)/.test(n)).sort((a, b) => b[1] - a[1]).slice(0, Number(process.env.BENCH_TOP ?? 12))
  return { result, text: `    js self time: ${top.map(([n, t]) => `${n} ${t.toFixed(1)}`).join(', ')}` }
}
