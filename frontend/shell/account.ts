// The account registry: every store that holds an account's data joins it
// when its module loads, saying how it is emptied at sign-out and what it
// loads after every sign-in. The shell names no store of the floors above;
// the frame (`App.vue`) imports the module of every member, so all have
// joined before anyone signs in or out.
//
// `reset.order` places a store in the sign-out: the account's lists first
// (sessions 10, clients 20, destinations 30, deliveries 40, orders 50,
// products 60, the site 70), then what else the account left in memory
// (80 to 170), the view last (1000). `load.order` places a load among those
// started at once, without waiting, after a sign-in (the user 10, sessions
// 20, destinations 30, the library folder 40, clients 50, deliveries 60);
// `load.after` instead names the member whose load it follows (the covers
// follow the sessions). Equal orders keep the order of joining.
// `account.test.ts` holds both orders and finds every store that resets.

export interface Resettable {
  reset(): void
}

export interface AccountMember {
  /** The member's name, as the order test and `after` name it. */
  name: string
  /** Emptied at every end of a sign-in, lowest `order` first. */
  reset?: { order: number; store: () => Resettable }
  /** Started at start-up with a token and after every sign-in: in `order`,
   *  or once the load of the member named by `after` has succeeded. */
  load?: { order: number; run: () => Promise<unknown> } | { after: string; run: () => Promise<unknown> }
}

export interface AccountReset {
  name: string
  store: () => Resettable
}

export interface AccountLoad {
  name: string
  /** The member whose load this one waits for. */
  after?: string
  run(): Promise<unknown>
}

// Keyed by name: a module evaluated again (hot reload) replaces its entry.
const members = new Map<string, AccountMember>()

export function joinAccount(member: AccountMember): void {
  members.set(member.name, member)
}

function ordered<T>(pick: (m: AccountMember) => (T & { order: number }) | undefined): { name: string; part: T }[] {
  const found: { name: string; part: T & { order: number } }[] = []
  for (const m of members.values()) {
    const part = pick(m)
    if (part) found.push({ name: m.name, part })
  }
  return found.sort((a, b) => a.part.order - b.part.order) // stable: joining order breaks ties
}

/** The sign-out's resets, in their order. */
export function accountResets(): AccountReset[] {
  return ordered((m) => m.reset).map(({ name, part }) => ({ name, store: part.store }))
}

/** The stores emptied at sign-out, in this order. */
export function accountStores(): Resettable[] {
  return accountResets().map((r) => r.store())
}

export function resetAccountStores(stores: Resettable[] = accountStores()): void {
  for (const s of stores) {
    try {
      s.reset()
    } catch (e) {
      console.error('reset error:', e)
    }
  }
}

/** The loads after a sign-in, in the order they start. */
export function accountLoads(): AccountLoad[] {
  // Those that follow another come after the ones started at once.
  const orderOf = (l: NonNullable<AccountMember['load']>) => ('order' in l ? l.order : Infinity)
  return ordered((m) => m.load && { ...m.load, order: orderOf(m.load) })
    .map(({ name, part }) => ({ name, after: 'after' in part ? part.after : undefined, run: part.run }))
}

/** Starts every load; answers when all have settled (nobody needs to wait). */
export function loadAccount(loads: AccountLoad[] = accountLoads()): Promise<unknown> {
  const quiet = (p: Promise<unknown>) => p.catch((e) => console.error('account load error:', e))
  const chain = (l: AccountLoad): Promise<unknown> => {
    const started = l.run()
    const followers = loads.filter((f) => f.after === l.name)
    return followers.length ? started.then(() => Promise.all(followers.map(chain))) : started
  }
  return Promise.all(loads.filter((l) => !l.after).map((l) => quiet(chain(l))))
}
