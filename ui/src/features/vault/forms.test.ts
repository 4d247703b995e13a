import { describe, expect, it } from 'vitest';
import { backupFileName, exportPassphraseError, passphraseStrength, restoreErrorText } from '../settings/backup';
import { keyPlaceholder, keyProviderName } from './catalogue';
import { formatAddedAt, keyFormError, vaultSetupError } from './forms';

describe('vault set-up form', () => {
  it.each([
    ['7 characters', '1234567', '1234567', 'Passphrase must be at least 8 characters.'],
    ['8 characters, other confirmation', '12345678', '12345679', 'Passphrases do not match.'],
    ['8 characters, matching', '12345678', '12345678', null],
    // Four emoji are eight UTF-16 code units.
    ['length in UTF-16 units', '😀😀😀😀', '😀😀😀😀', null],
  ])('%s', (_, p, c, error) => expect(vaultSetupError(p, c)).toBe(error));
});

describe('add-key form', () => {
  it.each([
    ['both empty: the key first', '', '', 'API key is required.'],
    ['key of blanks', '   ', 'mine', 'API key is required.'],
    ['label missing', 'sk-1', ' ', 'Label is required.'],
    ['key with surrounding blanks passes', ' sk-1 ', 'mine', null],
  ])('%s', (_, k, l, error) => expect(keyFormError(k, l)).toBe(error));

  it('stores the choice in lower case and hints a key shape', () => {
    expect(['Anthropic', 'OpenAI', 'Custom'].map(keyProviderName)).toEqual(['anthropic', 'openai', 'custom']);
    expect(keyPlaceholder('Anthropic')).toMatch(/^\S+\.\.\.$/);
  });

  it.each([
    ['2026-03-05T12:00:00Z', '5 Mar 2026'],
    ['not a date', 'not a date'],
  ])('added %s reads %s', (text, shown) => expect(formatAddedAt(text)).toBe(shown));
});

describe('backup texts', () => {
  it.each([
    ['7 characters even when matching', '1234567', '1234567', 'Passphrase must be at least 8 characters'],
    ['confirmation differs', '12345678', 'x', 'Passphrases do not match'],
    ['fine', '12345678', '12345678', null],
  ])('export: %s', (_, p, c, error) => expect(exportPassphraseError(p, c)).toBe(error));

  it.each([
    ['1234567', 'Too short'],
    ['12345678', 'Okay'],
    ['12345678901', 'Okay'],
    ['123456789012', 'Strong'],
  ])('strength of %s', (p, s) => expect(passphraseStrength(p)).toBe(s));

  it.each([
    ['Incorrect passphrase or corrupted backup', 'Incorrect passphrase'],
    ['Backup file is too small or corrupted', 'Incorrect passphrase'],
    ['Not a valid QuiskOn backup file', 'Not a valid QuiskOn backup file'],
  ])('restore failure %s', (e, shown) => expect(restoreErrorText(e)).toBe(shown));

  it.each([
    ['/home/me/x.quiskon-backup', 'x.quiskon-backup'],
    ['C:\\Users\\me\\y.quiskon-backup', 'y.quiskon-backup'],
    ['plain', 'plain'],
    ['/dir/', 'backup'],
  ])('file name of %s', (p, n) => expect(backupFileName(p)).toBe(n));
});
