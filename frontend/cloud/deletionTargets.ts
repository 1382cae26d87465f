// What deleting media everywhere needs, proven before anything is removed.
// `resolveConfigs` answers an empty list both for an account without
// destinations and when the list could not be loaded, and the account
// prefix is empty while the user record loads; `delete_image_files` given
// either would remove the local folders and report success while every cloud
// copy stays. Every deletion (a session, a trash) takes its arguments here.
import type { Ref } from 'vue'
import { NO_ACCOUNT, type S3Config } from './useDestinations'

export const DESTINATIONS_UNAVAILABLE = 'Liste des stockages indisponible'

export interface DeletionTargets {
  s3Configs: S3Config[]
  accountPrefix: string
}

export interface DeletionTargetsDeps {
  loaded: Readonly<Ref<boolean>>
  resolveConfigs(): Promise<S3Config[]>
  readyAccountPrefix(): Promise<string | null>
}

/**
 * The destinations (every one, keys fetched afresh) and the account prefix
 * for `delete_image_files`. Fails with "Compte non chargé" without a user and
 * with "Liste des stockages indisponible" when the destination list never
 * loaded, so an empty list always means an account without destinations.
 * A refused credentials call fails with its own text.
 */
export async function deletionTargets(d: DeletionTargetsDeps): Promise<DeletionTargets> {
  const accountPrefix = await d.readyAccountPrefix()
  if (accountPrefix === null || accountPrefix === '') throw new Error(NO_ACCOUNT)
  const s3Configs = await d.resolveConfigs()
  if (!d.loaded.value) throw new Error(DESTINATIONS_UNAVAILABLE)
  return { s3Configs, accountPrefix }
}
