#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

// The rows of the store as plain values. Fields are the table's columns, by name and in column order; an absent
// optional is SQL NULL and JSON null. No field is checked: texts and times are kept as they come.
//
// `from_json` reads a record in object or array form and fails with the reader's message ("missing field `id`",
// "invalid type: ..., expected ...", "invalid length ..."); it fits `lib::Args::record<T>`. `to_json` writes an
// object with every key in column order, null for absent values and for NaN and the infinities.

// A row of `agent_configs`.
struct AgentConfigRow {
  std::string id;
  std::string name;
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> department;
  std::string connection_type;
  std::optional<std::string> endpoint;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<int64_t> daily_token_budget;
  std::optional<double> daily_cost_budget;
  std::optional<std::string> avatar_config;
  std::optional<std::string> config_json;
  std::string created_at;
  std::string updated_at;

  static util::Result<AgentConfigRow, std::string> from_json(const util::Json& v);
  util::OrderedJson to_json() const;
};

// A row of `task_history`.
struct TaskHistoryRow {
  std::string id;
  std::string agent_id;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> output;
  std::optional<std::string> output_type;
  int64_t tokens_used = 0;
  double cost_usd = 0;
  int64_t duration_ms = 0;
  std::string started_at;
  std::optional<std::string> completed_at;

  static util::Result<TaskHistoryRow, std::string> from_json(const util::Json& v);
  util::OrderedJson to_json() const;
};

// A row of `token_ledger`.
struct TokenLedgerEntry {
  std::string id;
  std::string agent_id;
  std::optional<std::string> task_id;
  std::string model;
  std::string provider;
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  int64_t total_tokens = 0;
  double cost_usd = 0;
  std::string timestamp;

  static util::Result<TokenLedgerEntry, std::string> from_json(const util::Json& v);
  util::OrderedJson to_json() const;
};

// A row of `timesheets`. Host-internal: no command takes or returns it, so it has no JSON form.
struct TimesheetRow {
  std::string id;
  std::string agent_id;
  std::string date;
  std::string quisked_on_at;
  std::optional<std::string> quisked_off_at;
  int64_t tasks_completed = 0;
  int64_t tokens_used = 0;
  double cost_usd = 0;
};
