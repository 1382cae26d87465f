import { createApp } from 'vue'
import App from './App.vue'
import { UNAUTHORIZED_EVENT } from './api'
import { initHost } from './host'
import { tokenSlot } from './token'
import { useSessionTypes } from './useSessionTypes'
import './base.css'

async function start() {
  await initHost()
  // The token is read and the sign-out rule installed before the root mounts.
  const slot = tokenSlot()
  await slot.load()
  window.addEventListener(UNAUTHORIZED_EVENT, () => {
    if (slot.current()) slot.clear()
  })
  useSessionTypes()
  createApp(App).mount('#app')
}

void start()
