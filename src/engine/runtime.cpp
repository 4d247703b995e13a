/*
 * Turns the progress and outcome of a task run into messages for the interface, and prices the
 * tokens it used. Both emitters fill a payload and hand it to emit_envelope, which adds the type
 * and the time and sends the result as one "agent-message" event. Nothing is remembered between
 * calls, so the order in which messages arrive is the caller's order.
 */
#include "engine/runtime.hpp"

#include <algorithm>
#include <chrono>

#include "host/app.hpp"
#include "util/json.hpp"
#include "util/rfc3339.hpp"

namespace runtime {
namespace {

void emit_envelope(App& app, std::string_view type, util::OrderedJson payload) {
  util::OrderedJson envelope;
  envelope["type"] = type;
  envelope["payload"] = std::move(payload);
  envelope["timestamp"] = current_iso8601();
  // The interface reads the envelope from a JSON string, the same way as an external agent's relayed message.
  app.emit("agent-message", util::OrderedJson(util::to_text(envelope)));
}

}  // namespace

void emit_status(App& app, std::string_view agent_id, std::string_view status, std::string_view task_id,
                 std::string_view title, uint32_t progress) {
  util::OrderedJson payload;
  payload["agentId"] = agent_id;
  payload["status"] = status;
  if (task_id.empty()) {
    payload["currentTask"] = nullptr;
  } else {
    // Keys in ascending byte order, as the interface has always seen them.
    util::OrderedJson task;
    task["progress"] = progress;
    task["taskId"] = task_id;
    task["title"] = title;
    payload["currentTask"] = std::move(task);
  }
  payload["tokensUsedToday"] = 0;
  payload["costToday"] = 0.0;
  emit_envelope(app, "status_update", std::move(payload));
}

void emit_task_result(App& app, std::string_view agent_id, std::string_view task_id, std::string_view status,
                      std::string_view output, uint32_t tokens_used, double cost, uint64_t duration_ms) {
  util::OrderedJson payload;
  payload["taskId"] = task_id;
  payload["agentId"] = agent_id;
  payload["status"] = status;
  payload["output"] = output;
  payload["outputType"] = "text";
  payload["tokensUsed"] = tokens_used;
  payload["cost"] = util::json_number(cost);
  payload["duration"] = duration_ms;
  payload["timestamp"] = current_iso8601();
  emit_envelope(app, "task_result", std::move(payload));
}

// Picks a rate per 1,000 tokens, then scales it: 2,000 tokens of an "anthropic" model containing
// "sonnet" cost 2 * 0.006 = 0.012. The first matching part of a name decides. For "openai" the
// whole name must match, so "gpt-4o-mini" with any suffix gets 0.005.
double calculate_cost(std::string_view provider, std::string_view model, uint32_t tokens) {
  auto has = [&](std::string_view part) { return model.find(part) != std::string_view::npos; };
  double per_thousand = 0.005;
  if (provider == "anthropic") {
    per_thousand = has("haiku") ? 0.001 : has("sonnet") ? 0.006 : has("opus") ? 0.03 : 0.005;
  } else if (provider == "openai") {
    per_thousand = model == "gpt-4o-mini" ? 0.0003 : model == "o3-mini" ? 0.002 : 0.005;
  } else if (provider == "google") {
    per_thousand = has("flash") ? 0.0001 : 0.005;
  } else if (provider == "ollama") {
    // Needs its own branch, or these runs would be charged the default rate.
    per_thousand = 0.0;
  }
  return (static_cast<double>(tokens) / 1000.0) * per_thousand;
}

std::string current_iso8601() {
  auto now = std::chrono::system_clock::now();
  // A clock set before 1970 gives the epoch, "1970-01-01T00:00:00Z".
  return util::utc_seconds_z(std::max(now, std::chrono::system_clock::time_point{}));
}

}  // namespace runtime
