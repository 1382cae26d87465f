// The session form's fields and the request body they make (create and edit
// alike send all five keys).
import type { Session, SessionCreateBody, SessionType } from '../../shell/records'

export interface SessionFields {
  name: string
  type: string
  /** YYYY-MM-DD, or empty. */
  shootDate: string
  location: string
  /** A client id, or empty for none. */
  clientId: string
}

/** The fields of an edited session, or of a new one (first type of the device, else `autre`). */
export function sessionFields(session: Session | null | undefined, types: readonly SessionType[]): SessionFields {
  if (!session) return { name: '', type: types[0]?.id ?? 'autre', shootDate: '', location: '', clientId: '' }
  return {
    name: session.name ?? '',
    type: session.type ?? '',
    shootDate: (session.shoot_date ?? '').slice(0, 10),
    location: session.location ?? '',
    clientId: session.client_id ?? '',
  }
}

export function sessionBody(f: SessionFields): SessionCreateBody {
  return {
    name: f.name.trim(),
    type: f.type,
    shootDate: f.shootDate === '' ? null : f.shootDate,
    location: f.location.trim() === '' ? null : f.location.trim(),
    clientId: f.clientId === '' ? null : f.clientId,
  }
}
