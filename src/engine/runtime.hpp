#pragma once

// The built-in engine's task run and its voice towards the interface. (Not to be confused with
// util::AsyncRuntime, the host's threads.)

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "data/agent_config.hpp"
#include "engine/llm_client.hpp"
#include "util/secure_string.hpp"

class App;
namespace lib { class CommandTable; }

namespace runtime {

// Emits an "agent-message" event whose payload is the JSON text of a "status_update" envelope. `currentTask` is
// {progress, taskId, title} when `task_id` is not empty, else null. Never fails; any thread.
void emit_status(App& app, std::string_view agent_id, std::string_view status, std::string_view task_id,
                 std::string_view title, uint32_t progress);

// Emits a "task_result" envelope, `outputType` "text". Never fails; any thread.
void emit_task_result(App& app, std::string_view agent_id, std::string_view task_id, std::string_view status,
                      std::string_view output, uint32_t tokens_used, double cost, uint64_t duration_ms);

// US dollars for `tokens` of `model` at `provider`; unknown rows cost 0.005 per 1,000 tokens.
double calculate_cost(std::string_view provider, std::string_view model, uint32_t tokens);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string current_iso8601();

// One run of one task for a built-in agent: the bounded tool loop against the agent's provider, reported only
// through `agent-message` events (a "working" status per round, then the result and a "quisked_on" status).
struct TaskExecution {
  static constexpr uint32_t kMaxIterations = 5;
  static constexpr uint32_t kDefaultTokenBudget = 50'000;

  AgentConfig config;  // snapshot taken when the task was started
  std::string agent_id;
  std::string task_id;
  std::string task_title;
  std::string task_description;
  App* app = nullptr;
  util::SecureString api_key;  // empty for "ollama"; wiped at every end of the run
  uint32_t max_iterations = kMaxIterations;
  uint32_t token_budget = kDefaultTokenBudget;
  llm_client::ProviderSettings provider_settings;

  // The agent's daily budget capped at 2^32 - 1, or 50,000 when it sets none.
  static uint32_t budget_of(const AgentConfig& config);

  // Runs to one of its ends. A coroutine on the runtime's io_context: it holds no thread while it waits on the
  // provider; the file tools run inside it, on the io thread that resumed it.
  boost::asio::awaitable<void> run();
};

// `execute_task`.
void register_commands(lib::CommandTable& table);

}  // namespace runtime
