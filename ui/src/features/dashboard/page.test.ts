import { describe, expect, it } from 'vitest';
import { formatAvgDaily, formatRange, kpiTiles } from './page';
import { computeTotals } from './tasks';

describe('the page texts', () => {
  it('shows zeros on the tiles without tasks', () => {
    expect(kpiTiles(computeTotals([])).map((t) => `${t.label}=${t.value}`)).toEqual([
      'Total Spend=$0.00',
      'Total Tokens=0',
      'Active Agents=0',
      'Avg / Task=$0.00',
    ]);
  });

  it('writes the projection range and daily mean', () => {
    expect([formatRange(7, 21), formatRange(0, 90.456), formatAvgDaily(2)]).toEqual(['$7.00 – $21.00', '$0.00 – $90.46', 'Avg $2.00/day']);
  });
});
