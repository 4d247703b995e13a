// Texts of the agent panel, its tabs, the top bar and the activity feed. Times that an agent
// supplies may be any text; one that does not parse reads "—".

import { sanitiseText } from '../../host/sanitise';
import { formatTimeOfDay } from '../../util/format';
import { MINUTE_MS } from '../../util/time';
import { shortenText } from '../../util/text';

// English short names, whatever the locale; the dashboard's chart buckets use them too.
export const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// English names whatever the locale, in local time: "Mon 5 Jan 2026".
export const formatTopBarDate = (d: Date): string =>
  `${WEEKDAYS[d.getDay()]} ${d.getDate()} ${MONTHS[d.getMonth()]} ${String(d.getFullYear()).padStart(4, '0')}`;

// The Timesheet card's date, in the platform locale's short form.
export const formatTimesheetDate = (d: Date): string =>
  d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });

export const formatShiftLength = (ms: number): string => {
  const m = Math.floor(Math.max(0, ms) / MINUTE_MS);
  const h = Math.floor(m / 60);
  return h === 0 ? `${m}m` : `${h}h ${m % 60}m`;
};

const NO_TIME = '—';

const ageOf = (timestamp: string, now: number): number => now - Date.parse(timestamp);

export const formatActivityAge = (timestamp: string, now: number = Date.now()): string => {
  const age = ageOf(timestamp, now);
  if (Number.isNaN(age)) return NO_TIME;
  const m = Math.floor(age / MINUTE_MS);
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  return h < 24 ? `${h}h ago` : `${Math.floor(h / 24)}d ago`;
};

export const formatFileAge = (timestamp: string, now: number = Date.now()): string => {
  const age = ageOf(timestamp, now);
  if (Number.isNaN(age)) return NO_TIME;
  const s = Math.floor(age / 1000);
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  return m < 60 ? `${m}m ago` : `${Math.floor(m / 60)}h ago`;
};

// The shift's start and length on the Timesheet card; "—" without a shift.
export const shiftStart = (quiskedOnAt: string | undefined): string =>
  quiskedOnAt === undefined || Number.isNaN(Date.parse(quiskedOnAt)) ? NO_TIME : formatTimeOfDay(quiskedOnAt);

export const shiftLength = (quiskedOnAt: string | undefined, now: number = Date.now()): string => {
  const age = quiskedOnAt === undefined ? NaN : ageOf(quiskedOnAt, now);
  return Number.isNaN(age) ? NO_TIME : formatShiftLength(age);
};

export const formatFileSize = (bytes: number): string => {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
};

export const FILE_TYPE_ICONS: Readonly<Record<string, string>> = {
  ts: '📄',
  tsx: '📄',
  js: '📄',
  jsx: '📄',
  py: '🐍',
  rs: '⚙️',
  toml: '⚙️',
  yaml: '⚙️',
  yml: '⚙️',
  json: '📋',
  md: '📖',
  html: '🌐',
  css: '🎨',
  sql: '🗃️',
  txt: '📃',
};

const hasOwn = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export const fileTypeIcon = (fileName: string): string => {
  const dot = fileName.lastIndexOf('.');
  const ext = (dot < 0 ? fileName : fileName.slice(dot + 1)).toLowerCase();
  return hasOwn(FILE_TYPE_ICONS, ext) ? FILE_TYPE_ICONS[ext] : '📁';
};

// A status as a chip shows it: its first "_" as a blank.
export const statusLabel = (status: string): string => status.replace('_', ' ');

export const capitalise = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

const PREVIEW_CHARS = 80;

// A collapsed task card's preview of the output, cleaned like all agent text.
export const outputPreview = (output: string): string =>
  sanitiseText(shortenText(output, PREVIEW_CHARS, PREVIEW_CHARS - 3, '…'));
