// The login check of a command-line agent, cut short after a time the user can wait.

import { errorText } from '../util/errors';
import { checkCliAuth } from './commands';

export type CliAuthOutcome = 'authenticated' | 'auth_failed' | 'timeout';

export const CLI_AUTH_TIMEOUT_MS = 15_000;

// Answers once: the first of time-out, abort, or the host's answer decides. A check the host
// refuses hands its text (what the tool printed) to `onRefusal` before answering "auth_failed".
export const checkCliAuthWithTimeout = (
  binary: string,
  timeoutMs: number = CLI_AUTH_TIMEOUT_MS,
  signal?: AbortSignal,
  onRefusal?: (text: string) => void,
): Promise<CliAuthOutcome> =>
  new Promise((resolve) => {
    let done = false;
    const finish = (outcome: CliAuthOutcome) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      resolve(outcome);
    };
    const onAbort = () => finish('timeout');
    const timer = setTimeout(() => finish('timeout'), timeoutMs);
    if (signal?.aborted) return finish('timeout');
    signal?.addEventListener('abort', onAbort);
    checkCliAuth(binary).then(
      (ok) => finish(ok === true ? 'authenticated' : 'auth_failed'),
      (e: unknown) => {
        if (!done) onRefusal?.(errorText(e));
        finish('auth_failed');
      },
    );
  });
