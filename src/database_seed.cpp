// The demonstration rows. Times are placed relative to one reading of the clock, except the few that are read
// again as they are built ("now"), which land an instant later.
#include "database.hpp"

#include <chrono>

#include "database_statement.hpp"
#include "util/rfc3339.hpp"

namespace {

// The eight columns and the numbered placeholders must stay in step. `OR REPLACE` makes a second
// run with the same id overwrite that shift instead of failing on the primary key.
const char kSaveTimesheet[] =
    "INSERT OR REPLACE INTO timesheets (id, agent_id, date, quisked_on_at, quisked_off_at, tasks_completed, "
    "tokens_used, cost_usd)\n                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// Shared by the agent rows and the ledger rows, so the charges name the same model and provider as
// the agents they belong to.
const char kModel[] = "claude-sonnet-4-5-20250929";
const char kProvider[] = "anthropic";

struct SeedAgent {
  const char* id;
  const char* name;
  const char* role;
  const char* title;
  const char* department;
  const char* system_prompt;
  int64_t token_budget;
  double cost_budget;
};

// The tables below refer to these ids by plain text. The schema declares no foreign keys, so a
// mistyped id would be stored without an error.
const SeedAgent kAgents[] = {
    {"agent-001", "Maya Lindqvist", "writer", "Senior Content Writer", "Marketing",
     "You are a senior content writer.", 50000, 5.0},
    {"agent-002", "Tomás Okafor", "researcher", "Lead Researcher", "Research", "You are a lead researcher.", 80000,
     8.0},
    {"agent-003", "Priya Natarajan", "coder", "Full-Stack Engineer", "Engineering", "You are a full-stack engineer.",
     100000, 10.0},
};

// A start of -1 means "now", with the end read again after it.
struct SeedTask {
  const char* id;
  const char* agent_id;
  const char* title;
  const char* description;
  const char* output;
  const char* output_type;
  int64_t tokens;
  double cost;
  // Stored as given, not worked out from the offsets, so keep them in step: demo-t2 runs from
  // 10800 to 10705 seconds back, which is 95 s or 95000 ms.
  int64_t duration_ms;
  // Both offsets count seconds back from the shared start, so the end has the smaller number.
  int64_t start_back_s;
  int64_t end_back_s;
};

const SeedTask kTasks[] = {
    {"demo-t1", "agent-001", "Write AI trends blog post", "Draft a 1500-word blog post about AI content creation trends",
     "The future of AI in content creation is rapidly evolving.", "text", 12400, 0.18, 222000, -1, -1},
    {"demo-t2", "agent-001", "Create social media calendar", "Plan and schedule social media posts for the week",
     "Social Media Calendar \u2014 all posts scheduled and approved.", "markdown", 4200, 0.06, 95000, 10800, 10705},
    {"demo-a1", "agent-002", "Quantum error correction literature review",
     "Analyse recent papers on quantum error correction",
     "Literature review: 47 papers analysed on quantum error correction.", "text", 42000, 0.63, 480000, 104400,
     103920},
    {"demo-m1", "agent-003", "Refactor auth module", "Remove dead code and add tests to the auth module",
     "Refactored auth module \u2014 340 lines removed, 12 tests added.", "text", 52000, 0.78, 540000, 18000, 17460},
};

// One ledger row for a task. `total` is written out, not summed by the code, and must equal
// `input` plus `output`: 3200 + 9200 = 12400 for tl-001.
struct SeedCharge {
  const char* id;
  const char* agent_id;
  const char* task_id;
  int64_t input, output, total;
  double cost;
  int64_t back_s;  // -1: now
};

// Each charge repeats the tokens, cost and start offset of the task it names; for example tl-003
// and demo-m1 share 52000, 0.78 and 18000.
const SeedCharge kCharges[] = {
    {"tl-001", "agent-001", "demo-t1", 3200, 9200, 12400, 0.18, -1},
    {"tl-002", "agent-002", "demo-a1", 12000, 30000, 42000, 0.63, 104400},
    {"tl-003", "agent-003", "demo-m1", 18000, 34000, 52000, 0.78, 18000},
};

// A shift that began `back_s` seconds before the start. Its totals are literals, not gathered from
// the task rows.
struct SeedShift {
  const char* id;
  const char* agent_id;
  int64_t back_s;
  int64_t tasks, tokens;
  double cost;
};

// The first row agrees with the two tasks of agent-001: 12400 + 4200 = 16600 tokens and 0.18 +
// 0.06 = 0.24.
const SeedShift kShifts[] = {
    {"ts-001", "agent-001", 7200, 2, 16600, 0.24},
    {"ts-002", "agent-002", 10800, 0, 8100, 0.12},
};

// `start` moved back by `back_s` seconds, keeping its fraction; a negative `back_s` reads the clock again.
std::string seed_time(util::SystemTime start, int64_t back_s) {
  if (back_s < 0) return util::rfc3339_now();
  // An offset of 7200 gives the moment two hours before `start`.
  return util::rfc3339(start - std::chrono::seconds(back_s));
}

}  // namespace

// Saves agents, tasks, charges and shifts in that order and returns the first error at once,
// leaving the later rows unwritten.
util::Result<void, DatabaseError> Database::seed_demo_data() {
  // Read once, so that offsets in different tables line up: demo-a1 and its charge tl-002 both
  // land exactly 104400 seconds earlier.
  const auto start = std::chrono::system_clock::now();
  const std::string start_text = util::rfc3339(start);

  for (const auto& a : kAgents) {
    // The values are positional and follow the column order of `agent_configs`. The empty ones are
    // the endpoint, the avatar and the extra configuration; the creation and update times start
    // out equal.
    AgentConfigRow row{a.id,   a.name,       a.role,       a.title,        a.department,    "builtin",
                       {},     a.system_prompt, kModel,    kProvider,      a.token_budget,  a.cost_budget,
                       {},     {},           start_text,   start_text};
    if (auto r = save_agent_config(row); !r) return r;
  }
  for (const auto& t : kTasks) {
    TaskHistoryRow row{t.id, t.agent_id, t.title, t.description, "completed", t.output, t.output_type,
                       t.tokens, t.cost, t.duration_ms, seed_time(start, t.start_back_s), {}};
    row.completed_at = seed_time(start, t.end_back_s);  // after `started_at`, also when both read the clock
    if (auto r = save_task(row); !r) return r;
  }
  for (const auto& c : kCharges) {
    TokenLedgerEntry row{c.id,    c.agent_id, c.task_id, kModel, kProvider, c.input, c.output,
                         c.total, c.cost,     seed_time(start, c.back_s)};
    if (auto r = save_token_entry(row); !r) return r;
  }
  // The UTC day of `start`, shared by both shifts.
  const std::string date = util::utc_date(start);
  for (const auto& s : kShifts) {
    // The empty fifth value is the time the shift ended, so both shifts are seeded without an end.
    TimesheetRow row{s.id, s.agent_id, date, seed_time(start, s.back_s), {}, s.tasks, s.tokens, s.cost};
    if (auto r = run_with(db_, kSaveTimesheet, row); !r) return r;
  }
  return util::Ok{};
}
