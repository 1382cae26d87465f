import { createApp } from 'vue'
import App from './App.vue'
import { setSignOutHook, useAuth } from './useAuth'
import { resetAccountStores } from './account'
import { initHost } from './host'
import { tokenSlot } from './token'
import { useSessionTypes } from './useSessionTypes'
import { useTheme } from './useTheme'
import './fonts.css'
import './tokens.css'

async function start() {
  await initHost()
  // The token is read and the sign-out rule installed before the root mounts.
  await tokenSlot().load()
  setSignOutHook(() => resetAccountStores())
  useAuth().installUnauthorizedListener()
  useTheme()
  useSessionTypes()
  createApp(App).mount('#app')
}

void start()
