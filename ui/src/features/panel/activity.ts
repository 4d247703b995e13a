// How the activity feed shows an entry and which tab an entry opens its agent on.

import type { AgentTab } from '../../types';

export const ACTIVITY_ICONS: Readonly<Record<string, string>> = {
  quisk_on: '🟢',
  quisk_off: '⚫',
  task_start: '🔵',
  task_complete: '✅',
  task_fail: '❌',
  error: '🔴',
  status_change: '🔄',
  chat: '💬',
  system: 'ℹ️',
};

export const TASK_ACTIVITY_TYPES: readonly string[] = ['task_complete', 'task_fail', 'task_start'];

export const activityIcon = (type: string): string =>
  Object.prototype.hasOwnProperty.call(ACTIVITY_ICONS, type) ? ACTIVITY_ICONS[type] : '';

export const tabForActivity = (type: string): AgentTab => (TASK_ACTIVITY_TYPES.includes(type) ? 'Tasks' : 'Chat');

// What follows the entry's bold name. Most messages begin with the agent's name already ("Maya Chen quisked on"):
// that name is the bold one, so it is not said twice. Any other message follows the name after a blank.
export const afterName = (agentName: string, message: string): string => {
  const next = message.charAt(agentName.length);
  const starts = agentName !== '' && message.startsWith(agentName) && !/[\p{L}\p{N}]/u.test(next);
  return starts ? message.slice(agentName.length) : ` ${message}`;
};
