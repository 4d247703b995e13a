import { describe, expect, it } from 'vitest';
import { agent, agentMap } from '../../testing/agents';
import { agentSummaryCsv, API_KEY_ERROR, assertNoApiKeys, csvSavedText, exportRows, taskHistoryCsv, tokenLedgerCsv, toCsv } from './csv';

const KEY20 = 'abcdefghijABCDEFGHIJ';

describe('toCsv', () => {
  it('quotes every cell, doubles inner quotes, joins with LF and ends without one', () => {
    expect(toCsv(['A', 'B'], [['say "hi", then go', ''], ['1', '2']])).toBe('"A","B"\n"say ""hi"", then go",""\n"1","2"');
  });

  it.each([
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['+1', `"'+1"`],
    ['-2', `"'-2"`],
    ['@cmd', `"'@cmd"`],
    ['\tx', `"'\tx"`],
    ['\rx', `"'\rx"`],
    ['=HYPERLINK("u")', `"'=HYPERLINK(""u"")"`],
    ['a=b', '"a=b"'],
    [' =x', '" =x"'],
  ])('neutralises a cell starting like a formula: %j', (value, written) => expect(toCsv(['H'], [[value]])).toBe(`"H"\n${written}`));
});

describe('exportRows', () => {
  it('titles from the current task, else the cleaned output cut at 60, else the task id', () => {
    const agents = agentMap(
      agent('a1', 'Al', [
        { taskId: 't1', title: 'stored', output: 'raw output' },
        { taskId: 't2', title: 'stored', output: `<b>${'x'.repeat(70)}</b>` },
        { taskId: 't3', output: '<i></i>' },
      ], { currentTask: { taskId: 't1', title: 'Current one', progress: 5 } }),
    );
    expect(exportRows(agents).map((r) => [r.title, r.model, r.provider])).toEqual([
      ['Current one', 'unknown', 'unknown'],
      ['x'.repeat(60), 'unknown', 'unknown'],
      ['t3', 'unknown', 'unknown'],
    ]);
  });
});

describe('the three exports', () => {
  const al = agent('a1', 'Al', [
    { taskId: 't1', status: 'completed', output: 'Wrote "Intro", part 1', tokensUsed: 1200, cost: 0.125, duration: 3000, timestamp: '2026-03-01T10:00:00.000Z' },
    { taskId: 't2', status: 'in_progress', output: '', tokensUsed: 0, cost: 0, duration: 0, timestamp: '2026-03-02T10:00:00.000Z' },
    { taskId: 't3', status: 'completed', output: '-1 result', tokensUsed: 50, cost: 1, duration: 2000, timestamp: '2026-03-03T10:00:00.000Z' },
  ]);
  al.identity.model = 'claude-x';
  al.identity.provider = 'anthropic';
  const agents = agentMap(al, agent('b1', 'Bo'));

  it('token ledger', () => {
    expect(tokenLedgerCsv(agents)).toBe(
      [
        '"Date","Agent","Task","Tokens Used","Cost ($)","Model","Provider"',
        '"2026-03-01T10:00:00.000Z","Al","Wrote ""Intro"", part 1","1200","0.1250","claude-x","anthropic"',
        '"2026-03-02T10:00:00.000Z","Al","t2","0","0.0000","claude-x","anthropic"',
        `"2026-03-03T10:00:00.000Z","Al","'-1 result","50","1.0000","claude-x","anthropic"`,
      ].join('\n'),
    );
  });

  it('task history, with the stored status and the preview without commas', () => {
    expect(taskHistoryCsv(agents)).toBe(
      [
        '"Task ID","Agent","Title","Status","Duration (ms)","Tokens","Cost ($)","Output Preview","Timestamp"',
        '"t1","Al","Wrote ""Intro"", part 1","completed","3000","1200","0.1250","Wrote ""Intro""  part 1","2026-03-01T10:00:00.000Z"',
        '"t2","Al","t2","in_progress","0","0","0.0000","","2026-03-02T10:00:00.000Z"',
        `"t3","Al","'-1 result","completed","2000","50","1.0000","'-1 result","2026-03-03T10:00:00.000Z"`,
      ].join('\n'),
    );
  });

  it('agent summary, also for an agent without tasks', () => {
    expect(agentSummaryCsv(agents)).toBe(
      [
        '"Agent","Role","Total Tasks","Success Rate (%)","Total Tokens","Total Cost ($)","Avg Duration (ms)"',
        '"Al","writer","3","66.7","1250","1.1250","2500"',
        '"Bo","writer","0","0.0","0","0.0000","0"',
      ].join('\n'),
    );
  });
});

describe('assertNoApiKeys', () => {
  it.each([
    ['OpenAI shape', `sk-${KEY20}`, true],
    ['OpenAI shape, 19 characters', `sk-${KEY20.slice(1)}`, false],
    ['inside a longer word', `task-${KEY20}`, true],
    ['key- shape', `x,key-${KEY20}`, true],
    ['Google shape', `AIza${KEY20}${KEY20.slice(0, 10)}`, true],
    ['Google shape, 29 characters', `AIza${KEY20}${KEY20.slice(0, 9)}`, false],
    ['Google key with - and _', 'AIzaSyD-abc_defghijklmnopqrstuvwxyz0123', true],
    ['Anthropic key', 'sk-ant-api03-Ab_cdEFghijklmnopQRSTUV', true],
    ['OpenAI project key', 'sk-proj-Ab-cd_EFghijklmnopQRSTUV', true],
    // Used to pass: the plain sk- shape stopped at the first "-" or "_" of the body.
    ['OpenAI service-account key', 'sk-svcacct-Ab_cd-EFghijklmnopQRSTUV', true],
    ['OpenAI admin key', 'sk-admin-AbCd_EF-ghijklmnopQRSTUV', true],
    ['sk- with 19 characters of - and _', 'sk-ab_cd-efghijklmnopq', false],
    ['letters matched case-sensitively', `SK-${KEY20} KEY-${KEY20} aiza${KEY20}${KEY20}`, false],
    ['plain text', 'Quarterly report, 12 pages', false],
  ])('%s', (_, text, blocked) => {
    if (blocked) expect(() => assertNoApiKeys(text)).toThrow(API_KEY_ERROR);
    else expect(() => assertNoApiKeys(text)).not.toThrow();
  });

  it('blocks both task exports for an output that begins with a key, unless the ledger title is the current task', () => {
    const leaky = (current: boolean) =>
      agentMap(agent('a1', 'Al', [{ taskId: 't1', output: `sk-${KEY20} was found` }], current ? { currentTask: { taskId: 't1', title: 'Audit', progress: 0 } } : {}));
    expect(() => taskHistoryCsv(leaky(false))).toThrow(API_KEY_ERROR);
    expect(() => tokenLedgerCsv(leaky(false))).toThrow(API_KEY_ERROR);
    expect(() => taskHistoryCsv(leaky(true))).toThrow(API_KEY_ERROR);
    expect(tokenLedgerCsv(leaky(true))).toMatch(/"Audit"/);
  });
});

describe('csvSavedText', () => {
  it.each([
    ['saved', 'Saved quiskon-tasks.csv'],
    ['downloaded', 'Downloaded quiskon-tasks.csv'],
    ['cancelled', null],
  ] as const)('%s', (outcome, text) => expect(csvSavedText(outcome, 'quiskon-tasks.csv')).toBe(text));
});
