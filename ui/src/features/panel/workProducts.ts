// Files an agent's workspace produced while its Tasks tab is open, one per path.

import { type ConnectionType, isAbsent } from '../../types';
import { isInt, isObject, type JsonObject } from '../../util/json';

export interface WorkspaceFileEvent {
  agentId: string;
  filePath: string;
  fileName: string;
  fileSize: number;
  modifiedAt: string;
  eventType: string;
}

const TEXT_KEYS = ['agentId', 'filePath', 'fileName', 'modifiedAt', 'eventType'] as const;

// The event's payload as the host sent it (an object, or its JSON text); null for any other form.
export const readWorkspaceFileEvent = (payload: unknown): WorkspaceFileEvent | null => {
  let v: unknown = payload;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!isObject(v)) return null;
  const o: JsonObject = v;
  if (!TEXT_KEYS.every((k) => typeof o[k] === 'string') || !isInt(o.fileSize, 0, Number.MAX_SAFE_INTEGER)) return null;
  return {
    agentId: o.agentId as string,
    filePath: o.filePath as string,
    fileName: o.fileName as string,
    fileSize: o.fileSize as number,
    modifiedAt: o.modifiedAt as string,
    eventType: o.eventType as string,
  };
};

// A listed path is updated where it stands; a new one goes first.
export const withWorkProduct = (list: readonly WorkspaceFileEvent[], event: WorkspaceFileEvent): WorkspaceFileEvent[] => {
  const at = list.findIndex((p) => p.filePath === event.filePath);
  if (at < 0) return [event, ...list];
  const next = [...list];
  next[at] = event;
  return next;
};

export const workspacePath = (slug: string): string => `~/.quiskon/agents/${slug}/workspace`;

// A command-line agent on shift has its workspace watched. One that has quisked off is absent
// like an offline one: its runner and watcher were just stopped, and must stay stopped.
export const watchesWorkspace = (connectionType: ConnectionType | undefined, status: string): boolean =>
  connectionType === 'cli_agent' && !isAbsent(status);

// A slug the host would refuse as a path component ("Invalid path") names no workspace that
// the application made, so no watcher is asked for it.
export const isSafeSlug = (slug: string): boolean =>
  slug !== '' && slug !== '..' && !slug.includes('/') && !slug.includes('\\') && !slug.includes('\0');
