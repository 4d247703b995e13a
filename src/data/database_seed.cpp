// The demonstration rows. Times are placed relative to one reading of the clock, except the few that are read
// again as they are built ("now"), which land an instant later.
#include "data/database.hpp"

#include <chrono>

#include "data/database_statement.hpp"
#include "util/rfc3339.hpp"

namespace {

// The placeholders follow the order of `kTimesheetColumns`. Replacing on a matching id lets the
// seeding run again without failing on `ts-001`.
const char kSaveTimesheet[] =
    "INSERT OR REPLACE INTO timesheets (id, agent_id, date, quisked_on_at, quisked_off_at, tasks_completed, "
    "tokens_used, cost_usd)\n                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

const char kModel[] = "claude-sonnet-4-5-20250929";
const char kProvider[] = "anthropic";

// `start` moved back by `back_s` seconds, keeping its fraction; a negative `back_s` reads the clock again.
std::string seed_time(util::SystemTime start, int64_t back_s) {
  // The negative value is a marker and not a time in the future; 0 would give `start` itself.
  if (back_s < 0) return util::rfc3339_now();
  return util::rfc3339(start - std::chrono::seconds(back_s));
}

}  // namespace

util::Result<void, DatabaseError> Database::seed_demo_data() {
  const auto start = std::chrono::system_clock::now();
  const std::string at = util::rfc3339(start);
  // Offsets are seconds before `start`. For the back-dated tasks the two offsets differ by the
  // task's duration: 10800 - 10705 is 95 seconds, stored as 95000 milliseconds.
  auto back = [&](int64_t s) { return seed_time(start, s); };

  // Values are matched to fields by position, so a field added in the middle of the struct shifts
  // all that follow. Each `{}` leaves an optional absent, which is stored as NULL.
  const AgentConfigRow agents[] = {
      {"agent-001", "Maya Lindqvist", "writer", "Senior Content Writer", "Marketing", "builtin", {},
       "You are a senior content writer.", kModel, kProvider, 50000, 5.0, {}, {}, at, at},
      {"agent-002", "Tomás Okafor", "researcher", "Lead Researcher", "Research", "builtin", {},
       "You are a lead researcher.", kModel, kProvider, 80000, 8.0, {}, {}, at, at},
      {"agent-003", "Priya Natarajan", "coder", "Full-Stack Engineer", "Engineering", "builtin", {},
       "You are a full-stack engineer.", kModel, kProvider, 100000, 10.0, {}, {}, at, at},
  };
  // Agents go first because the later rows name their ids. This function opens no transaction of
  // its own, so a failure returns at once without undoing rows already saved.
  for (const auto& row : agents)
    if (auto r = save_agent_config(row); !r) return r;

  // A braced list is evaluated in order: an end that reads the clock again comes after its start.
  const TaskHistoryRow tasks[] = {
      {"demo-t1", "agent-001", "Write AI trends blog post", "Draft a 1500-word blog post about AI content creation trends",
       "completed", "The future of AI in content creation is rapidly evolving.", "text", 12400, 0.18, 222000, back(-1),
       back(-1)},
      {"demo-t2", "agent-001", "Create social media calendar", "Plan and schedule social media posts for the week",
       "completed", "Social Media Calendar \u2014 all posts scheduled and approved.", "markdown", 4200, 0.06, 95000,
       back(10800), back(10705)},
      {"demo-a1", "agent-002", "Quantum error correction literature review",
       "Analyse recent papers on quantum error correction", "completed",
       "Literature review: 47 papers analysed on quantum error correction.", "text", 42000, 0.63, 480000, back(104400),
       back(103920)},
      {"demo-m1", "agent-003", "Refactor auth module", "Remove dead code and add tests to the auth module", "completed",
       "Refactored auth module \u2014 340 lines removed, 12 tests added.", "text", 52000, 0.78, 540000, back(18000),
       back(17460)},
  };
  for (const auto& row : tasks)
    if (auto r = save_task(row); !r) return r;

  // Each entry repeats the tokens and cost of the task it names, and its total is input plus
  // output: 3200 + 9200 = 12400 for `demo-t1`. Keep both lists in step when changing a figure.
  const TokenLedgerEntry charges[] = {
      {"tl-001", "agent-001", "demo-t1", kModel, kProvider, 3200, 9200, 12400, 0.18, back(-1)},
      {"tl-002", "agent-002", "demo-a1", kModel, kProvider, 12000, 30000, 42000, 0.63, back(104400)},
      {"tl-003", "agent-003", "demo-m1", kModel, kProvider, 18000, 34000, 52000, 0.78, back(18000)},
  };
  for (const auto& row : charges)
    if (auto r = save_token_entry(row); !r) return r;

  const std::string date = util::utc_date(start);
  // The absent end leaves both shifts open, so `close_open_shifts` will pick them up and replace
  // these totals with ones computed from `task_history`. The first row's figures are the sums of
  // that agent's two tasks: 12400 + 4200 = 16600 tokens and 0.18 + 0.06 = 0.24.
  const TimesheetRow shifts[] = {
      {"ts-001", "agent-001", date, back(7200), {}, 2, 16600, 0.24},
      {"ts-002", "agent-002", date, back(10800), {}, 0, 8100, 0.12},
  };
  for (const auto& row : shifts)
    if (auto r = run_with(db_, kSaveTimesheet, row); !r) return r;
  return util::Ok{};
}
