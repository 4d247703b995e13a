import { afterEach, describe, expect, it } from 'vitest';
import { CONFIDENCE_DOTS, dailyCost, projectionSeries, projectSpend } from './projection';

const onDays = (...costs: Array<[day: string, cost: number]>) => costs.map(([day, cost]) => ({ timestamp: `${day}T12:00:00.000Z`, cost }));
const days = (n: number) => onDays(...Array.from({ length: n }, (_, i): [string, number] => [`2026-03-${String(i + 1).padStart(2, '0')}`, 1]));

describe('dailyCost', () => {
  it('sums by the first ten characters of the timestamp, and a task of cost 0 still counts its day', () => {
    const tasks = [...onDays(['2026-03-01', 1], ['2026-03-01', 0.5], ['2026-03-02', 0]), { timestamp: '2026-03-03T23:59:59+05:00', cost: 2 }];
    expect([...dailyCost(tasks)]).toEqual([
      ['2026-03-01', 1.5],
      ['2026-03-02', 0],
      ['2026-03-03', 2],
    ]);
  });
});

describe('projectSpend', () => {
  it('projects mean ± population spread over the period', () => {
    const tasks = onDays(['2026-03-01', 1], ['2026-03-02', 3]);
    expect(projectSpend(tasks, '7day')).toEqual({ period: '7day', lowEstimate: 7, highEstimate: 21, avgDaily: 2, confidence: 'low' });
    expect(projectSpend(tasks, '30day')).toEqual({ period: '30day', lowEstimate: 30, highEstimate: 90, avgDaily: 2, confidence: 'low' });
  });

  it('never projects below zero', () => {
    const p = projectSpend(onDays(['2026-03-01', 0], ['2026-03-02', 0], ['2026-03-03', 9]), '7day');
    expect(p.lowEstimate).toBe(0);
    expect(p.highEstimate).toBeCloseTo((3 + Math.sqrt(18)) * 7, 10);
  });

  it.each([
    [0, 'low'],
    [1, 'low'],
    [2, 'low'],
    [3, 'medium'],
    [6, 'medium'],
    [7, 'high'],
    [12, 'high'],
  ])('%i days give %s confidence', (n, confidence) => expect(projectSpend(days(n), '7day').confidence).toBe(confidence));

  it('answers zeros with no tasks, and fills at most three of the four dots', () => {
    expect(projectSpend([], '30day')).toEqual({ period: '30day', lowEstimate: 0, highEstimate: 0, avgDaily: 0, confidence: 'low' });
    expect(CONFIDENCE_DOTS).toEqual({ high: 3, medium: 2, low: 1 });
  });
});

describe('projectionSeries', () => {
  const tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = tz;
  });

  it('is empty without days', () => expect(projectionSeries([])).toEqual([]));

  it('sorts the actual days, starts the projection at the last one and projects the mean', () => {
    expect(projectionSeries(onDays(['2026-03-04', 3], ['2026-03-02', 1]))).toEqual([
      { date: '03-02', actual: 1 },
      { date: '03-04', actual: 3, projected: 3 },
      ...['03-05', '03-06', '03-07', '03-08', '03-09', '03-10', '03-11'].map((date) => ({ date, projected: 2 })),
    ]);
  });

  // Counting the next days on the local calendar used to repeat or skip a date east or west of UTC.
  it.each(['UTC', 'Pacific/Kiritimati', 'America/Los_Angeles'])('follows 31 January with 02-01 to 02-07 in %s', (zone) => {
    process.env.TZ = zone;
    const dates = projectionSeries(onDays(['2026-01-30', 1], ['2026-01-31', 1])).map((p) => p.date);
    expect(dates).toEqual(['01-30', '01-31', '02-01', '02-02', '02-03', '02-04', '02-05', '02-06', '02-07']);
  });

  it('projects nothing after a day that is not a date', () => {
    expect(projectionSeries([{ timestamp: 'soon', cost: 1 }])).toEqual([{ date: '', actual: 1, projected: 1 }]);
  });
});
