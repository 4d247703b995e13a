#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One non-interactive turn of a command-line coding agent: the command line that asks it, and what its output says (the
// answer, the conversation to continue, the tokens and cost where the tool reports them).
namespace runner {

enum class Tool { Claude, Codex, Gemini, OpenCode, Aider };

// The tool of a program name ("claude", "codex", "gemini", "opencode", "aider"); nothing for any other.
std::optional<Tool> tool_named(std::string_view binary);
std::string_view binary_of(Tool tool);

struct TurnRequest {
  std::string prompt;
  // The tool's conversation to continue (as an earlier turn's `TurnOutcome::session` gave it); "" for a new one.
  std::string session;
  // A task may change files in the working directory; a chat line only answers.
  bool may_edit = false;
};

// The program and its arguments for one turn, in the tool's own headless form with its machine-readable output.
std::vector<std::string> turn_argv(Tool tool, const TurnRequest& request);

// What a turn's output told, read line by line as it arrives.
struct TurnOutcome {
  std::string text;     // the answer
  std::string session;  // the conversation it belongs to, where the tool names one
  std::string error;    // the tool's own report of a failure
  std::optional<int64_t> tokens;
  std::optional<double> cost;
};

class TurnReader {
 public:
  explicit TurnReader(Tool tool) : tool_(tool) {}
  // One line of standard output; true when it shows the work moving on (a message or step of the tool's).
  bool feed(std::string_view line);
  // The outcome once the output has ended; `errors` is what the tool wrote on standard error, where Gemini CLI puts
  // its document when the turn fails.
  TurnOutcome finish(std::string_view errors = {});

 private:
  Tool tool_;
  std::string all_;  // the whole output, for the tools that answer in one
                     // document or in plain text
  TurnOutcome out_;
};

}  // namespace runner
