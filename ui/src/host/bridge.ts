// The desktop shell's bridge object. The host injects it, frozen, before the page's scripts
// run; without it the interface runs in web mode. Checked once, at load.

export interface HostEvent<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

export interface QuiskonHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void> | void;
}

declare global {
  interface Window {
    __quiskonHost?: QuiskonHost;
  }
}

const host: QuiskonHost | undefined =
  typeof window !== 'undefined' && typeof window.__quiskonHost?.invoke === 'function' ? window.__quiskonHost : undefined;

export const hostMode: boolean = host !== undefined;

const requireHost = (): QuiskonHost => {
  if (!host) throw new Error('No desktop host');
  return host;
};

// Each call resolves with the host's JSON answer or rejects with its error text. A bridge
// that throws instead of rejecting still ends up as a rejection.
export const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
  (await requireHost().invoke(cmd, args)) as T;

export const listen = async <P>(event: string, handler: (event: HostEvent<P>) => void): Promise<Unlisten> =>
  requireHost().listen(event, handler as (event: HostEvent) => void);

export const emit = async (event: string, payload: unknown): Promise<void> => {
  await requireHost().emit(event, payload);
};
