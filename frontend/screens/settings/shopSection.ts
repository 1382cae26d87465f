// How the Boutique section shows a product's type and the payment
// collection's state.
import { CircleCheck, CircleX, Cloud, Gift, Images, Layers, LoaderCircle, Printer, Tag } from 'lucide-vue-next'
import type { Component } from 'vue'
import type { ConnectStatus, Product } from '../../shell/records'

export const PRODUCT_TYPE_VIEWS: Readonly<Record<string, { icon: Component; label: string }>> = Object.freeze({
  digital_unit: { icon: Tag, label: "À l'unité" },
  digital_pack: { icon: Layers, label: 'Pack' },
  digital_full: { icon: Images, label: 'Galerie complète' },
  print: { icon: Printer, label: 'Tirage' },
  mecene: { icon: Gift, label: 'Mécène' },
})

/** The type's short label, " · {n} photos" after a pack's size. */
export function productTypeLine(p: Pick<Product, 'type' | 'pack_size'>): string {
  const label = PRODUCT_TYPE_VIEWS[p.type]?.label ?? p.type
  return p.type === 'digital_pack' && p.pack_size ? `${label} · ${p.pack_size} photos` : label
}

export interface PaymentState {
  style: 'off' | 'ok' | 'pending'
  icon: Component
  label: string
}

/** The first row that holds, from no status to "Non connecté". */
export function paymentState(status: ConnectStatus | null): PaymentState {
  if (!status || !status.configured) return { style: 'off', icon: Cloud, label: 'Paiements non activés' }
  if (status.chargesEnabled) return { style: 'ok', icon: CircleCheck, label: 'Prêt à encaisser' }
  if (status.connected) return { style: 'pending', icon: LoaderCircle, label: 'Validation en attente' }
  return { style: 'off', icon: CircleX, label: 'Non connecté' }
}

/** The onboarding button's label, or none when it is not offered. */
export function onboardingLabel(status: ConnectStatus | null): string | null {
  if (!status || !status.configured || status.chargesEnabled) return null
  return status.connected ? 'Continuer la configuration' : 'Connecter mon compte Stripe'
}

/** The test-mode warning shows for a configured account outside live mode. */
export const testModeShown = (status: ConnectStatus | null): boolean => !!status && !!status.configured && !status.livemode
