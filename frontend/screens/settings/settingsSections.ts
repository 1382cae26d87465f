// The settings page's sections, in navigation order, and the download
// gauge of the updates section.
import { Cloud, CloudDownload, SlidersHorizontal, Stamp, Store } from 'lucide-vue-next'
import type { Component } from 'vue'

export type SectionId = 'application' | 'storage' | 'watermark' | 'shop' | 'updates'

export interface SettingsSection {
  id: SectionId
  label: string
  icon: Component
  explanation: string
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = Object.freeze([
  { id: 'application', label: 'Application', icon: SlidersHorizontal, explanation: "L'apparence de Vantel et les catégories de vos séances." },
  {
    id: 'storage', label: 'Stockage', icon: Cloud,
    explanation: 'Vos séances sont sauvegardées dans des stockages cloud que vous contrôlez. Configurez plusieurs destinations pour une copie redondante.',
  },
  { id: 'watermark', label: 'Filigrane', icon: Stamp, explanation: 'Le filigrane discret appliqué aux aperçus publics pour dissuader la copie.' },
  { id: 'shop', label: 'Boutique', icon: Store, explanation: "Votre catalogue de produits et l'encaissement des paiements clients." },
  {
    id: 'updates', label: 'Mises à jour', icon: CloudDownload,
    explanation: 'Vantel se met à jour tout seul. Vérifiez ici la dernière version et installez-la en un clic.',
  },
])

/** The sections shown: the updates only in the desktop window. */
export const visibleSections = (isDesktop: boolean): SettingsSection[] =>
  SETTINGS_SECTIONS.filter((s) => isDesktop || s.id !== 'updates')

/** 0 while the download announced no length, else min(100, round(downloaded × 100 / length)). */
export function downloadPercent(downloaded: number, contentLength: number): number {
  if (!contentLength) return 0
  return Math.min(100, Math.round((downloaded * 100) / contentLength))
}
