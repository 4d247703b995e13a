// The task loop and `execute_task`.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "engine/runtime.hpp"
#include "engine/tools.hpp"
#include "util/async_runtime.hpp"
#include "util/log.hpp"

namespace runtime {
namespace {

constexpr std::string_view kVaultLocked = "Vault is locked. Please unlock the vault first.";
constexpr std::string_view kBudgetOutput = "Token budget exceeded.";
constexpr std::string_view kLimitOutput =
    "Max iterations reached \xE2\x80\x94 task was too complex to complete within the tool loop limit.";

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967290 + 10 gives
// 4, so the maximum is returned. A wrapped total would slip back under the token budget.
uint32_t add_saturating(uint32_t a, uint32_t b) {
  uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

// The share of rounds done, in whole percent: iteration 0 of 5 gives 20. The range tests come
// before the cast because converting an out-of-range float is undefined; the negated comparison
// also catches NaN.
uint32_t progress_after(uint32_t iteration, uint32_t max_iterations) {
  float percent = static_cast<float>(iteration + 1) / static_cast<float>(max_iterations) * 100.0f;
  if (!(percent > 0.0f)) return 0;
  if (percent >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(percent);
}

std::string system_prompt(const AgentConfig& c) {
  if (!c.system_prompt.content.empty()) return c.system_prompt.content;
  return "You are " + c.identity.name + ", a " + c.identity.title + ". " + c.identity.role;
}

// Decides only what the model is offered. execute_tool tests the same permission again, so a call
// to a tool that was not offered is still refused.
bool grants_file_tools(const std::vector<std::string>& permissions) {
  return std::find(permissions.begin(), permissions.end(), "file_system") != permissions.end();
}

// Keeps the execution alive for the whole run.
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskExecution> task) { co_await task->run(); }

}  // namespace

// The cap is applied before narrowing, since 2^32 would otherwise become 0. A configured 0 is
// kept, not replaced by the default, and ends the run before its first request.
uint32_t TaskExecution::budget_of(const AgentConfig& config) {
  const auto& budget = config.preferences.daily_token_budget;
  if (!budget) return kDefaultTokenBudget;
  return static_cast<uint32_t>(std::min<uint64_t>(*budget, std::numeric_limits<uint32_t>::max()));
}

// Each round sends the whole conversation so far. A reply with a tool call adds two messages and
// starts another round; a reply without one completes the run. A provider error, the round limit
// or the budget fails it.
boost::asio::awaitable<void> TaskExecution::run() {
  const auto start = std::chrono::steady_clock::now();
  uint32_t run_tokens = 0;
  emit_status(*app, agent_id, "working", task_id, task_title, 0);

  const std::vector<util::Json> tool_list =
      grants_file_tools(config.preferences.tools) ? tools::tool_definitions() : std::vector<util::Json>{};
  std::vector<llm_client::Message> conversation{
      {llm_client::Message::System{system_prompt(config)}},
      {llm_client::Message::User{"Task: " + task_title + "\n\n" + task_description}},
  };

  // Each end of the loop goes through here, so the key is wiped before anything is reported, and
  // the result is emitted ahead of the closing status. `reason` reaches only the log, and only for
  // "failed".
  auto finish = [&](std::string_view status, std::string output, std::string_view reason) {
    api_key.wipe();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    double cost = calculate_cost(config.model.provider, config.model.model, run_tokens);
    if (status == "failed") util::logger("runtime")->error("Task execution failed: {}", util::quoted(reason));
    emit_task_result(*app, agent_id, task_id, status, output, run_tokens, cost, static_cast<uint64_t>(elapsed.count()));
    emit_status(*app, agent_id, "quisked_on", "", "", 0);
  };

  for (uint32_t iteration = 0;; ++iteration) {
    // Tested before a request, so a tool call in the last allowed round is still carried out
    // before the run fails. When both limits are reached, this one is reported.
    if (iteration >= max_iterations) co_return finish("failed", std::string(kLimitOutput), "Max iterations reached");
    // The budget is compared between rounds, not within one. With 49,000 of 50,000 used, a reply
    // costing 5,000 still completes the run if it is a final answer; if it calls a tool, the run
    // ends here on the next pass.
    if (run_tokens >= token_budget) co_return finish("failed", std::string(kBudgetOutput), "Token budget exceeded");

    // Each round gets its own copy of the key, as the task's copy is needed again for later
    // rounds.
    llm_client::LlmConfig llm{config.model.provider, config.model.model, api_key.clone(), std::nullopt,
                              provider_settings};
    if (llm.provider == "ollama") llm.endpoint = provider_settings.ollama;
    auto reply = co_await llm.chat(conversation, tool_list);
    if (!reply) {
      std::string output = "LLM error: " + reply.error();
      co_return finish("failed", output, output);
    }
    run_tokens = add_saturating(run_tokens, reply->tokens_used);
    if (!reply->tool_call) co_return finish("completed", tools::sanitise_output(reply->content), "");

    // Must run before the reply is moved into the conversation below, as must the copy of the id.
    // Refusals and tool errors come back as text, so they do not end the run: the model reads them
    // in the next round.
    std::string result = tools::execute_tool(*reply->tool_call, agent_id, config.preferences.tools);
    std::string call_id = reply->tool_call->id;
    conversation.push_back({llm_client::Message::Assistant{std::move(reply->content), std::move(reply->tool_call)}});
    conversation.push_back({llm_client::Message::ToolResult{std::move(call_id), std::move(result)}});
    emit_status(*app, agent_id, "working", task_id, task_title, progress_after(iteration, max_iterations));
  }
}

void register_commands(lib::CommandTable& table) {
  table.add_async("execute_task", [](lib::Args& args, App& app, lib::Reply reply) {
    std::string agent_id = args.text("agentId");
    std::string task_id = args.text("taskId");
    std::string title = args.text("taskTitle");
    std::string description = args.text("taskDescription");
    // One check covers all four reads above; none of the values is used before it.
    if (args.failure()) return reply(util::Err(*args.failure()));

    auto config = agent_config::load_agent_config(app.state().data_dir, agent_id);
    if (!config) return reply(util::Err(config.error().text()));
    auto key = llm_client::provider_key(app.state(), config->model.provider, kVaultLocked);
    if (!key) return reply(util::Err(std::move(key).error()));

    auto task = std::make_shared<TaskExecution>();
    // Read before the next line moves the configuration away.
    task->token_budget = TaskExecution::budget_of(*config);
    task->config = std::move(*config);
    task->agent_id = std::move(agent_id);
    task->task_id = std::move(task_id);
    task->task_title = std::move(title);
    task->task_description = std::move(description);
    task->app = &app;
    task->api_key = std::move(*key);
    // The answer goes out before the run starts: the interface files the task on the answer, so no event of the
    // run may reach it first (both travel through the main loop's queue, in order). The run waits on its provider
    // without a thread, so any number of runs share the runtime's few workers.
    reply(util::OrderedJson(nullptr));
    // The coroutine holds the shared pointer, so the members that run() uses outlive this handler.
    app.runtime().spawn(run_task(std::move(task)));
  });
}

}  // namespace runtime
