// The fake host's answers for an empty office that has finished onboarding, shared by the
// browser benchmarks.
import { ok } from '../e2e/fixtures.mjs';

export const OFFICE_ANSWERS = {
  db_load_all_agents: ok([]),
  db_load_recent_tasks: ok([]),
  db_load_token_ledger: ok([]),
  db_quisk_on: ok('ts-1'),
  is_onboarding_complete: ok(true),
};
