import { beforeEach, describe, expect, test } from 'vitest'
import { createFakeHost } from './host-fake'
import { createTokenSlot, credentialBackend, localStorageBackend, TOKEN_KEY } from './token'

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('token slot', () => {
  beforeEach(() => window.localStorage.clear())

  test('desktop window: the credential store holds the token, local storage never does', async () => {
    const host = createFakeHost()
    host.secrets.set(TOKEN_KEY, 'stored')
    const slot = createTokenSlot(credentialBackend(host))
    await slot.load()
    expect(slot.current()).toBe('stored')
    slot.set('fresh')
    expect(slot.token.value).toBe('fresh')
    await flush()
    expect(host.secrets.get(TOKEN_KEY)).toBe('fresh')
    slot.clear()
    slot.clear()
    await flush()
    expect(host.secrets.has(TOKEN_KEY)).toBe(false)
    expect(window.localStorage.length).toBe(0)
  })

  test('plain browser: local storage under vantel2-token', async () => {
    window.localStorage.setItem(TOKEN_KEY, 'abc')
    const slot = createTokenSlot(localStorageBackend(window.localStorage))
    await slot.load()
    expect(slot.current()).toBe('abc')
    slot.clear()
    await flush()
    expect(window.localStorage.getItem(TOKEN_KEY)).toBeNull()
    slot.set('def')
    await flush()
    expect(window.localStorage.getItem(TOKEN_KEY)).toBe('def')
  })

  test('a credential store that fails leaves no token', async () => {
    const host = createFakeHost({ services: { 'secret.get': () => { throw new Error('locked') } } })
    const slot = createTokenSlot(credentialBackend(host))
    await slot.load()
    expect(slot.current()).toBeNull()
  })

  test('writes reach the store in call order', async () => {
    const host = createFakeHost()
    const slot = createTokenSlot(credentialBackend(host))
    slot.set('a')
    slot.clear()
    slot.set('b')
    await flush()
    await flush()
    expect(host.secrets.get(TOKEN_KEY)).toBe('b')
  })
})
