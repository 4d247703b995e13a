import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type Answer } from '../testing/fakeHost';

// Records each browser download as [file name, blob type, text], and each released URL.
const downloads: Array<[string, string, string]> = [];
const released: string[] = [];
const blobs = new Map<string, Blob>();

beforeEach(() => {
  downloads.length = 0;
  released.length = 0;
  blobs.clear();
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
    const url = `blob:test/${blobs.size}`;
    blobs.set(url, b as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void released.push(url));
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const blob = blobs.get(this.href)!;
    downloads.push([this.download, blob.type, '']);
    void blob.text().then((t) => (downloads[downloads.length - 1][2] = t));
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeHost();
});

const save = async (answers: Record<string, Answer> | null) => {
  const host = answers ? installFakeHost(answers) : (removeFakeHost(), null);
  const { saveCsv } = await import('./saveCsv');
  await saveCsv('quiskon-task-history.csv', '"a","b"');
  await new Promise((r) => setTimeout(r, 0));
  return host;
};

describe('saveCsv', () => {
  it('writes the text to the path the save dialog returned', async () => {
    const host = await save({ 'shell.save_dialog': () => '/home/u/out.csv' });
    expect(host!.calls).toEqual([
      { cmd: 'shell.save_dialog', args: { defaultPath: 'quiskon-task-history.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } },
      { cmd: 'shell.write_text_file', args: { path: '/home/u/out.csv', contents: '"a","b"' } },
    ]);
    expect(downloads).toEqual([]);
  });

  it('does nothing more when the dialog is cancelled', async () => {
    const host = await save({ 'shell.save_dialog': () => null });
    expect(host!.calls.map((c) => c.cmd)).toEqual(['shell.save_dialog']);
    expect(downloads).toEqual([]);
  });

  it.each<[string, Record<string, Answer> | null]>([
    ['the dialog fails', { 'shell.save_dialog': () => Promise.reject('Command shell.save_dialog not allowed') }],
    ['the write fails', { 'shell.save_dialog': () => '/ro/out.csv', 'shell.write_text_file': () => Promise.reject('Failed to write /ro/out.csv') }],
    ['in web mode', null],
  ])('falls back to a download of type text/csv when %s, releasing its URL', async (_, answers) => {
    await save(answers);
    expect(downloads).toEqual([['quiskon-task-history.csv', 'text/csv', '"a","b"']]);
    expect(released).toEqual(['blob:test/0']);
  });
});
