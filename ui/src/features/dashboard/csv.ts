// The three CSV exports, built from the agents in the store. Every text passes the key guard
// before anything is saved.

import { sanitiseText } from '../../host/sanitise';
import type { AgentMap } from '../../types';
import { agentMetrics } from './tasks';
import { cutText } from '../../util/text';

export interface ExportRow {
  timestamp: string;
  agentName: string;
  title: string;
  taskId: string;
  status: string;
  duration: number;
  tokensUsed: number;
  cost: number;
  output: string;
  model: string;
  provider: string;
}

const TITLE_CHARS = 60;
const PREVIEW_CHARS = 100;

// The stored title is not used: the current task's title, else the start of the cleaned
// output, else the task id.
export const exportRows = (agents: AgentMap): ExportRow[] =>
  [...agents.values()].flatMap((a) =>
    a.taskHistory.map((t) => ({
      timestamp: t.timestamp,
      agentName: a.identity.name,
      title:
        a.currentTask?.taskId === t.taskId ? a.currentTask.title : cutText(sanitiseText(t.output), TITLE_CHARS) || t.taskId,
      taskId: t.taskId,
      status: t.status,
      duration: t.duration,
      tokensUsed: t.tokensUsed,
      cost: t.cost,
      output: t.output,
      model: a.identity.model ?? 'unknown',
      provider: a.identity.provider ?? 'unknown',
    })),
  );

// A spreadsheet runs a cell that starts like a formula; a leading "'" keeps it text.
const FORMULA_START = /^[=+\-@\t\r]/;

const cell = (value: string): string => `"${(FORMULA_START.test(value) ? `'${value}` : value).replace(/"/g, '""')}"`;

// Every cell quoted, lines joined by a line feed, none after the last, no byte-order mark.
export const toCsv = (header: readonly string[], rows: ReadonlyArray<readonly string[]>): string =>
  [header, ...rows].map((line) => line.map(cell).join(',')).join('\n');

const money = (usd: number): string => usd.toFixed(4);

export const API_KEY_ERROR = 'Export contains what appears to be an API key. Export blocked.';

// Case-sensitive, anywhere in the text, also inside a longer word. Provider keys hold "-" or "_"
// in their bodies (sk-ant-, sk-proj-, sk-svcacct-, sk-admin-, AIza...), so the sk- shape takes
// them too. Hyphenated prose with "sk-" inside and 20 characters after it is blocked as well:
// a refused export is the safe side of that guess.
const KEY_SHAPES: readonly RegExp[] = [/sk-[A-Za-z0-9_-]{20,}/, /key-[A-Za-z0-9]{20,}/, /AIza[A-Za-z0-9_-]{30,}/];

export const assertNoApiKeys = (text: string): void => {
  if (KEY_SHAPES.some((shape) => shape.test(text))) throw new Error(API_KEY_ERROR);
};

const checked = (text: string): string => {
  assertNoApiKeys(text);
  return text;
};

export const tokenLedgerCsv = (agents: AgentMap): string =>
  checked(
    toCsv(
      ['Date', 'Agent', 'Task', 'Tokens Used', 'Cost ($)', 'Model', 'Provider'],
      exportRows(agents).map((r) => [r.timestamp, r.agentName, r.title, String(r.tokensUsed), money(r.cost), r.model, r.provider]),
    ),
  );

const outputPreview = (output: string): string => cutText(sanitiseText(output), PREVIEW_CHARS).replace(/,/g, ' ');

// The stored status, not the board's derived one.
export const taskHistoryCsv = (agents: AgentMap): string =>
  checked(
    toCsv(
      ['Task ID', 'Agent', 'Title', 'Status', 'Duration (ms)', 'Tokens', 'Cost ($)', 'Output Preview', 'Timestamp'],
      exportRows(agents).map((r) => [
        r.taskId,
        r.agentName,
        r.title,
        r.status,
        String(r.duration),
        String(r.tokensUsed),
        money(r.cost),
        outputPreview(r.output),
        r.timestamp,
      ]),
    ),
  );

// One row per agent in store order, also for agents without tasks.
export const agentSummaryCsv = (agents: AgentMap): string =>
  checked(
    toCsv(
      ['Agent', 'Role', 'Total Tasks', 'Success Rate (%)', 'Total Tokens', 'Total Cost ($)', 'Avg Duration (ms)'],
      [...agents.values()].map((a) => {
        const m = agentMetrics(a);
        return [
          a.identity.name,
          a.identity.role,
          String(m.totalTasks),
          m.successRate.toFixed(1),
          String(m.totalTokens),
          money(a.taskHistory.reduce((sum, t) => sum + t.cost, 0)),
          m.avgDuration.toFixed(0),
        ];
      }),
    ),
  );

export interface CsvExport {
  label: string;
  fileName: string;
  build: (agents: AgentMap) => string;
}

export const CSV_EXPORTS: readonly CsvExport[] = [
  { label: 'Token Ledger', fileName: 'quiskon-token-ledger.csv', build: tokenLedgerCsv },
  { label: 'Task History', fileName: 'quiskon-task-history.csv', build: taskHistoryCsv },
  { label: 'Agent Summary', fileName: 'quiskon-agent-summary.csv', build: agentSummaryCsv },
];

// The confirmation of an export; a cancelled save dialog gets none.
export const csvSavedText = (outcome: 'saved' | 'downloaded' | 'cancelled', fileName: string): string | null =>
  outcome === 'saved' ? `Saved ${fileName}` : outcome === 'downloaded' ? `Downloaded ${fileName}` : null;
