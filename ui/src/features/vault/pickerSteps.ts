// The model picker's choice as a step machine: each step gives the next state and what, if
// anything, the picker reports to its parent as (provider, model).

import type { ConnectionTestResult, ProviderInfo } from '../../host/hostTypes';
import { catalogueEntry, DEFAULT_PROVIDER, OLLAMA } from './catalogue';

export interface PickerChoice {
  provider: string;
  model: string;
  // What the user typed for Ollama, kept apart so switching providers does not lose it.
  ollamaModel: string;
  result: ConnectionTestResult | null;
}

export type PickerReport = readonly [provider: string, model: string] | null;

export interface PickerStep {
  choice: PickerChoice;
  report: PickerReport;
}

const firstModel = (provider: string): string | undefined => catalogueEntry(provider)?.models[0];

export const initialChoice = (givenProvider?: string, givenModel?: string): PickerStep => {
  const provider = givenProvider || DEFAULT_PROVIDER;
  const choice: PickerChoice = {
    provider,
    model: givenModel ?? '',
    ollamaModel: givenProvider === OLLAMA ? (givenModel ?? '') : '',
    result: null,
  };
  const first = firstModel(provider);
  if (!givenModel && first !== undefined) return { choice: { ...choice, model: first }, report: [provider, first] };
  return { choice, report: null };
};

// A switch to Ollama is reported also while its model text is empty: the parent must not go
// on holding the previous provider while the screen shows Ollama.
export const changeProvider = (c: PickerChoice, provider: string): PickerStep => {
  const next = { ...c, provider, result: null };
  if (provider === OLLAMA) return { choice: next, report: [OLLAMA, c.ollamaModel] };
  const first = firstModel(provider);
  if (first === undefined) return { choice: next, report: null };
  return { choice: { ...next, model: first }, report: [provider, first] };
};

export const chooseModel = (c: PickerChoice, model: string): PickerStep => ({
  choice: { ...c, model, result: null },
  report: [c.provider, model],
});

// Every edit is reported, a blank one too, so the parent holds what the field shows.
export const typeOllamaModel = (c: PickerChoice, text: string): PickerStep => ({
  choice: { ...c, ollamaModel: text, result: null },
  report: [OLLAMA, text],
});

// The parent's selection changed after the first display.
export const followParent = (c: PickerChoice, givenProvider?: string, givenModel?: string): PickerStep => {
  let step: PickerStep = { choice: c, report: null };
  if (givenProvider && givenProvider !== step.choice.provider) step = changeProvider(step.choice, givenProvider);
  if (givenModel && givenModel !== step.choice.model) {
    const choice = { ...step.choice, model: givenModel };
    if (choice.provider === OLLAMA) choice.ollamaModel = givenModel;
    step = { choice, report: step.report };
  }
  return step;
};

// The reports the parent has not handed back yet, oldest first.
export type PickerEchoes = readonly string[];

const echoKey = (provider: string, model: string): string => JSON.stringify([provider, model]);

export const withEcho = (echoes: PickerEchoes, report: PickerReport): PickerEchoes =>
  report ? [...echoes, echoKey(report[0], report[1])] : echoes;

// The parent's selection as it arrives after the first display. A selection the picker
// reported itself is the parent catching up, also when it arrives after newer typing: taking
// it over would undo what was typed since.
export const followParentProps = (
  c: PickerChoice,
  echoes: PickerEchoes,
  givenProvider?: string,
  givenModel?: string,
): { step: PickerStep; echoes: PickerEchoes } => {
  const at = echoes.indexOf(echoKey(givenProvider ?? '', givenModel ?? ''));
  if (at >= 0) return { step: { choice: c, report: null }, echoes: echoes.slice(at + 1) };
  return { step: followParent(c, givenProvider, givenModel), echoes: [] };
};

export const modelUnderTest = (c: PickerChoice): string => (c.provider === OLLAMA ? c.ollamaModel : c.model);

export const keyPresent = (provider: string, keys: readonly ProviderInfo[]): boolean =>
  catalogueEntry(provider)?.keyRequired === false || keys.some((k) => k.provider === provider);

export const canStartTest = (c: PickerChoice, keys: readonly ProviderInfo[], testing: boolean): boolean =>
  !testing && modelUnderTest(c).trim() !== '' && keyPresent(c.provider, keys);

// The notice above the model choice for a provider that needs a key, or null.
export const keyNotice = (provider: string, vaultOpen: boolean, keys: readonly ProviderInfo[]): string | null => {
  const entry = catalogueEntry(provider);
  if (!entry?.keyRequired) return null;
  if (!vaultOpen) return 'Vault is locked. Unlock it in Settings > API Keys to test connections.';
  if (!keys.some((k) => k.provider === provider)) return `No API key stored for ${entry.label}. Add one in Settings > API Keys.`;
  return null;
};

export const failedTest = (error: string): ConnectionTestResult => ({ success: false, latency_ms: 0, error });

export const testResultText = (r: ConnectionTestResult): string =>
  r.success ? `Connected (${r.latency_ms}ms)` : `Failed: ${r.error ?? 'Unknown error'}`;
