// One function per host command the interface uses. In web mode no command is sent and each
// answers at once with its fallback; in host mode a failure reaches the caller unchanged.

import type { DefaultModel } from '../types';
import { isObject } from '../util/json';
import { hostMode, invoke } from './bridge';
import type {
  AgentConfig,
  AgentConfigRow,
  BackupInfo,
  ConnectionTestResult,
  DetectedCLIAgent,
  ManagedAgentInfo,
  ProviderInfo,
  TaskHistoryRow,
  TokenLedgerEntry,
} from './hostTypes';
import { STORAGE_KEYS } from './storageKeys';

type Args = Record<string, unknown>;

const call = <T>(cmd: string, args: Args, webAnswer: () => T): Promise<T> =>
  hostMode ? invoke<T>(cmd, args) : Promise.resolve(webAnswer());

// Commands whose answer carries nothing the caller needs.
const run = async (cmd: string, args: Args = {}, web: () => void = () => {}): Promise<void> => {
  await call<unknown>(cmd, args, web);
};


export const getSessionToken = () => call<string | null>('get_session_token', {}, () => null);

export const vaultExists = () => call<boolean>('vault_exists', {}, () => false);
export const vaultSetPassphrase = (passphrase: string) => run('vault_set_passphrase', { passphrase });
export const vaultUnlock = (passphrase: string) => run('vault_unlock', { passphrase });
export const vaultLock = () => run('vault_lock');
export const vaultIsUnlocked = () => call<boolean>('vault_is_unlocked', {}, () => false);
export const vaultStoreKey = (provider: string, keyValue: string, label: string) =>
  run('vault_store_key', { provider, keyValue, label });
export const vaultDeleteKey = (provider: string) => run('vault_delete_key', { provider });
export const vaultListProviders = () => call<ProviderInfo[]>('vault_list_providers', {}, () => []);

export const testModelConnection = (provider: string, model: string) =>
  call<ConnectionTestResult>('test_model_connection', { provider, model }, () => ({
    success: false,
    latency_ms: 0,
    error: 'Not available in web mode',
  }));

export const saveAgentConfig = (config: AgentConfig) => run('save_agent_config', { config });
export const loadAgentConfig = (agentId: string) => call<AgentConfig | null>('load_agent_config', { agentId }, () => null);

// False for a missing file and for any other failure: the caller only asks "may the built-in
// engine run this agent".
export const hasAgentConfig = async (agentId: string): Promise<boolean> => {
  if (!hostMode) return false;
  try {
    return (await loadAgentConfig(agentId)) != null;
  } catch {
    return false;
  }
};

// Answers as soon as the host has started the task.
export const executeTask = (agentId: string, taskId: string, taskTitle: string, taskDescription: string) =>
  run('execute_task', { agentId, taskId, taskTitle, taskDescription });

const readDefaultModel = (v: unknown): DefaultModel | null =>
  isObject(v) && typeof v.provider === 'string' && typeof v.model === 'string' ? { provider: v.provider, model: v.model } : null;

export const saveDefaultModel = (provider: string, model: string) =>
  run('save_default_model', { provider, model }, () =>
    localStorage.setItem(STORAGE_KEYS.defaultModel, JSON.stringify({ provider, model })),
  );

export const loadDefaultModel = async (): Promise<DefaultModel | null> => {
  if (!hostMode) {
    const text = localStorage.getItem(STORAGE_KEYS.defaultModel);
    if (text === null) return null;
    try {
      return readDefaultModel(JSON.parse(text));
    } catch {
      return null;
    }
  }
  const pair = await invoke<unknown>('load_default_model');
  return Array.isArray(pair) && pair.length === 2 ? readDefaultModel({ provider: pair[0], model: pair[1] }) : null;
};

export const saveOfficeLayout = (layout: string) => run('save_office_layout', { layout });
export const loadOfficeLayout = () => call<string | null>('load_office_layout', {}, () => null);
export const resetOfficeLayout = () => run('reset_office_layout');

export const isOnboardingComplete = () =>
  call<boolean>('is_onboarding_complete', {}, () => localStorage.getItem(STORAGE_KEYS.onboardingComplete) === 'true');
export const completeOnboarding = () =>
  run('complete_onboarding', {}, () => localStorage.setItem(STORAGE_KEYS.onboardingComplete, 'true'));

export const createBackup = (passphrase: string, outputPath: string) => run('create_backup', { passphrase, outputPath });
export const restoreBackup = (backupPath: string, passphrase: string) => run('restore_backup', { backupPath, passphrase });
export const getBackupInfo = (backupPath: string) =>
  call<BackupInfo>('get_backup_info', { backupPath }, () => ({ valid: false, version: 0, size_bytes: 0 }));

export const dbLoadAllAgents = () => call<AgentConfigRow[]>('db_load_all_agents', {}, () => []);
export const dbLoadRecentTasks = (limit: number) => call<TaskHistoryRow[]>('db_load_recent_tasks', { limit }, () => []);
export const dbLoadTokenLedger = (since: string) => call<TokenLedgerEntry[]>('db_load_token_ledger', { since }, () => []);
export const dbSaveAgentConfig = (config: AgentConfigRow) => run('db_save_agent_config', { config });
export const dbSaveTask = (task: TaskHistoryRow) => run('db_save_task', { task });
export const dbSaveTokenEntry = (entry: TokenLedgerEntry) => run('db_save_token_entry', { entry });
export const dbQuiskOn = (agentId: string) => call<string>('db_quisk_on', { agentId }, () => '');
export const dbQuiskOff = (timesheetId: string, tasks: number, tokens: number, cost: number) =>
  run('db_quisk_off', { timesheetId, tasks, tokens, cost });

export const detectCliAgents = () => call<DetectedCLIAgent[]>('detect_cli_agents', {}, () => []);
// `binary` is the program name of a known command-line agent.
export const checkCliAuth = (binary: string) => call<boolean>('check_cli_auth', { binary }, () => false);
// Null when the login started in the desktop's terminal; otherwise what the user is to do instead.
export const launchCliLogin = (binary: string) => call<string | null>('launch_cli_login', { binary }, () => null);

// On success the application restarts, so no answer arrives.
export const installUpdate = () => run('install_update');
// Whether this install downloads its own updates; one that a package installed, or that the user cannot write,
// is updated through the system's package manager.
export const canInstallUpdate = () => call<boolean>('can_install_update', {}, () => true);
// The host starts itself anew (a restored backup is read then), so no answer arrives; it fails only when it could
// not start again.
export const restartApp = () => run('restart_app');
// The update notice the host kept from its start-up check (an `UpdateInfo`), or null.
export const getUpdateNotice = () => call<unknown>('get_update_notice', {}, () => null);

export const startManagedAgent = (agentSlug: string, quiskonDir: string, agentId?: string | null) =>
  call<number>('start_managed_agent', { agentSlug, quiskonDir, agentId: agentId ?? null }, () => 0);
export const stopManagedAgent = (agentSlug: string) => run('stop_managed_agent', { agentSlug });
export const listManagedAgents = () => call<ManagedAgentInfo[]>('list_managed_agents', {}, () => []);

export const startWorkspaceWatcher = (agentId: string, workspacePath: string) =>
  run('start_workspace_watcher', { agentId, workspacePath });

