// Saves an export through the shell's save dialog, or as a browser download when the dialog
// or the write fails (always so in web mode). A cancelled dialog saves nothing.

import { saveDialog, writeTextFile } from './shell';

const CSV_FILTER = { name: 'CSV', extensions: ['csv'] };

export const downloadText = (fileName: string, text: string, type: string): void => {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(url);
};

// How the export ended: written where the dialog said, handed to the browser, or not saved.
export type SaveOutcome = 'saved' | 'downloaded' | 'cancelled';

export const saveCsv = async (fileName: string, text: string): Promise<SaveOutcome> => {
  try {
    const path = await saveDialog({ defaultPath: fileName, filters: [CSV_FILTER] });
    if (path === null) return 'cancelled';
    await writeTextFile(path, text);
    return 'saved';
  } catch {
    downloadText(fileName, text, 'text/csv');
    return 'downloaded';
  }
};
