// The session form's fields and the request body they make (create and edit
// alike send all five keys).
import { DAY_FIELD_ERROR } from '../../shell/format'
import type { Session, SessionCreateBody, SessionType } from '../../shell/records'

export interface SessionFields {
  name: string
  type: string
  /** YYYY-MM-DD, empty, or null while the typed text is not a day. */
  shootDate: string | null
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

/** The request body; a shoot date that is not a day is refused with the field's error. */
export function sessionBody(f: SessionFields): SessionCreateBody {
  if (f.shootDate === null) throw new Error(DAY_FIELD_ERROR)
  return {
    name: f.name.trim(),
    type: f.type,
    shootDate: f.shootDate === '' ? null : f.shootDate,
    location: f.location.trim() === '' ? null : f.location.trim(),
    clientId: f.clientId === '' ? null : f.clientId,
  }
}
