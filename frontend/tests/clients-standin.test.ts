// @vitest-environment node
// The clients store and the session form's body against the real stand-in.
import { beforeAll, describe, expect, inject, test } from 'vitest'
import { createApi } from '../shell/api'
import { createSessionsStore } from '../shell/useSessions'
import { clientBody } from '../screens/clients/clientForm'
import { createClientsStore } from '../screens/clients/useClients'
import { sessionBody } from '../screens/library/sessionForm'

const base = inject('standinBase')

describe.skipIf(!base)('clients against the stand-in', () => {
  let token = ''
  const api = createApi({ fetch: (u, i) => fetch(u, i), baseUrl: () => base!, token: () => token, events: new EventTarget() })

  beforeAll(async () => {
    const res = await fetch(`${base}/__test/seed`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ users: [{ email: `clients.${Date.now()}@example.test`, password: 'pw-clients' }] }),
    })
    token = (await res.json()).users[0].token
  })

  test('create, count, edit and delete a client; its session is detached, not deleted', async () => {
    const clients = createClientsStore({ api, token: () => token })
    const sessions = createSessionsStore({ api, token: () => token })
    const id = await clients.createClient(clientBody({ name: ' Claire Martin ', email: ' claire@example.test', phone: '', notes: ' mat ' }))
    expect(clients.clients.value).toMatchObject([{ id, name: 'Claire Martin', email: 'claire@example.test', phone: null, notes: 'mat', session_count: 0 }])
    const sid = await sessions.createSession(sessionBody({ name: 'Mariage', type: 'mariage', shootDate: '2025-06-14', location: '', clientId: id }))
    expect(sessions.sessions.value.find((s) => s.id === sid)?.client_id).toBe(id)
    await clients.fetchClients()
    expect(clients.clients.value[0].session_count).toBe(1)
    await clients.updateClient(id, clientBody({ name: 'Claire M.', email: '', phone: '06 12 34 56 78', notes: '' }))
    expect(clients.clients.value).toMatchObject([{ name: 'Claire M.', email: null, phone: '06 12 34 56 78', notes: null }])
    await expect(clients.updateClient(id, clientBody({ name: '  ', email: '', phone: '', notes: '' }))).rejects.toThrow('Le nom du client est requis')
    await clients.removeClient(id)
    expect(clients.clients.value).toEqual([])
    await sessions.fetchSessions()
    expect(sessions.sessions.value.find((s) => s.id === sid)?.client_id).toBeNull()
  })
})
