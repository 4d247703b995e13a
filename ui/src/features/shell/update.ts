// The update banner's state: which release is offered, whether the banner shows, and how far
// an install has come. Changed only through `updateReducer`.

import { isObject } from '../../util/json';
import { shortenText } from '../../util/text';

export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
}

export type UpdateState = 'available' | 'downloading' | 'installing';

export interface UpdateView {
  info: UpdateInfo | null;
  bannerVisible: boolean;
  state: UpdateState;
  progress: number;
  // Why the last install failed, shown in the banner until the next try: without it "Update Now"
  // only came back, and the user could not tell a failure from a button that does nothing.
  failure: string | null;
  // False where the system's package manager updates the program: the banner then offers no download.
  installsItself: boolean;
}

export const INITIAL_UPDATE_VIEW: UpdateView = {
  info: null,
  bannerVisible: false,
  state: 'available',
  progress: 0,
  failure: null,
  installsItself: true,
};

export type UpdateAction =
  | { type: 'available'; info: UpdateInfo }
  | { type: 'progress'; value: number }
  | { type: 'installing' }
  | { type: 'install-start' }
  | { type: 'install-failed'; error: string }
  | { type: 'dismiss' }
  | { type: 'install-place'; installsItself: boolean };

export const updateReducer = (v: UpdateView, a: UpdateAction): UpdateView => {
  switch (a.type) {
    case 'available':
      // The notice may come twice (as the event and as the host's kept copy); it shows once.
      if (v.info?.version === a.info.version) return v;
      return { ...v, info: a.info, bannerVisible: true };
    case 'progress':
      return { ...v, progress: a.value };
    case 'installing':
      return { ...v, state: 'installing' };
    case 'install-start':
      return { ...v, state: 'downloading', progress: 0, failure: null };
    case 'install-failed':
      return { ...v, state: 'available', failure: a.error };
    case 'dismiss':
      return { ...v, bannerVisible: false };
    case 'install-place':
      return { ...v, installsItself: a.installsItself };
  }
};

// The host's payload, or null when it names no version.
export const readUpdateInfo = (payload: unknown): UpdateInfo | null => {
  if (!isObject(payload) || typeof payload.version !== 'string') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return { version: payload.version, body: text(payload.body), date: text(payload.date) };
};

const BODY_CHARS = 80;

export const availableText = (info: UpdateInfo): string => {
  const head = `QuiskOn v${info.version} is available`;
  if (!info.body) return head;
  const cut = shortenText(info.body, BODY_CHARS, BODY_CHARS, '...');
  return `${head} — ${cut}`;
};

export const failureText = (error: string): string => `Update failed: ${error}`;

export const PACKAGED_TEXT = "Installed by a package: update it with your system's package manager.";

// The fill's width in percent; the number beside it is shown as it came.
export const progressFill = (progress: number): number =>
  Number.isFinite(progress) ? Math.min(100, Math.max(0, progress)) : 0;
