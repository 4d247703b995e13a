/*
 * Translates between a general request for one turn and the command lines and output formats of
 * five command-line tools. turn_argv builds the arguments; the caller then gives a TurnReader the
 * output line by line through feed and calls finish once at the end with the text of standard
 * error. For three tools feed interprets JSON events as they come, while for Gemini and Aider it
 * only collects text that finish evaluates. Both fill the same outcome of session, text, error,
 * tokens and cost.
 */
#include "runner/tool_turn.hpp"

#include "util/json.hpp"

namespace runner {
namespace {

using util::Json;

// The member `key` of `v` as text, "" when it is missing or no string.
std::string text_at(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing members and numbers that are not integers count as 0, so token sums need no checks of
// their own.
int64_t int_at(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Returns a shared empty object instead of failing, which lets lookups be nested. Otherwise the
// reference points into v and is valid only as long as v is.
const Json& object_at(const Json& v, const char* key) {
  static const Json kEmpty = Json::object();
  auto it = v.find(key);
  return it != v.end() && it->is_object() ? *it : kEmpty;
}

// A failed result without an answer (a conversation that cannot be resumed, the turn limit) names its reasons in
// "errors"; the subtype is all that is left otherwise.
std::string claude_errors(const Json& result) {
  // The reasons are joined with "; ", so ["a", "b"] gives "a; b".
  std::string all;
  if (auto it = result.find("errors"); it != result.end() && it->is_array())
    for (auto& e : *it)
      if (e.is_string()) all += (all.empty() ? "" : "; ") + e.get<std::string>();
  return all.empty() ? text_at(result, "subtype") : all;
}

// The last document in `text` that starts on a line of its own: Gemini CLI prints one after any warnings of its own.
std::optional<Json> last_document(std::string_view text) {
  // Tries each opening brace from the end backwards. It must start a line, and everything from it
  // to the end must parse as one object. In "warn\n{\n  \"a\": {}\n}" the inner brace follows a
  // space and is passed over, and the one at position 5 matches.
  for (size_t at = text.size(); at != std::string_view::npos && at > 0;) {
    at = text.rfind('{', at - 1);
    if (at == std::string_view::npos) break;
    if (at != 0 && text[at - 1] != '\n') continue;
    Json v = Json::parse(text.substr(at), nullptr, false);
    if (!v.is_discarded() && v.is_object()) return v;
  }
  return std::nullopt;
}

std::optional<Json> parse_object(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

}  // namespace

std::optional<Tool> tool_named(std::string_view binary) {
  // Compares through binary_of, so the names are written once, but a new tool must also be added
  // to this list to be found.
  for (Tool t : {Tool::Claude, Tool::Codex, Tool::Gemini, Tool::OpenCode, Tool::Aider})
    if (binary_of(t) == binary) return t;
  return std::nullopt;
}

std::string_view binary_of(Tool tool) {
  switch (tool) {
    case Tool::Claude:
      return "claude";
    case Tool::Codex:
      return "codex";
    case Tool::Gemini:
      return "gemini";
    case Tool::OpenCode:
      return "opencode";
    case Tool::Aider:
      return "aider";
  }
  return "";
}

// The prompt stays a single argument, whatever spaces or newlines it holds.
std::vector<std::string> turn_argv(Tool tool, const TurnRequest& r) {
  std::vector<std::string> argv{std::string(binary_of(tool))};
  auto add = [&](std::initializer_list<std::string> more) { argv.insert(argv.end(), more); };
  switch (tool) {
    case Tool::Claude:
      add({"-p", "--output-format", "stream-json", "--verbose"});
      if (!r.session.empty()) add({"--resume", r.session});
      if (r.may_edit) add({"--permission-mode", "acceptEdits"});
      add({r.prompt});
      break;
    case Tool::Codex:
      // A resumed conversation keeps the sandbox it was started with.
      if (!r.session.empty())
        add({"exec", "resume", "--json", "--skip-git-repo-check", r.session, r.prompt});
      else
        add({"exec", "--json", "--skip-git-repo-check", "--sandbox", r.may_edit ? "workspace-write" : "read-only",
             r.prompt});
      break;
    case Tool::Gemini:
      // Headless Gemini CLI refuses to work in a folder nobody has trusted, and the workspace is the runner's own.
      add({"--skip-trust", "-o", "json"});
      // The session only decides whether to resume; its id is not passed on.
      if (!r.session.empty()) add({"--resume", "latest"});
      if (r.may_edit) add({"--approval-mode", "auto_edit"});
      add({"-p", r.prompt});
      break;
    case Tool::OpenCode:
      add({"run", "--format", "json"});
      if (!r.session.empty()) add({"--session", r.session});
      add({r.prompt});
      break;
    case Tool::Aider:
      // Session and may_edit have no effect on these arguments.
      add({"--message", r.prompt, "--yes-always", "--no-git", "--no-pretty", "--no-stream"});
      break;
  }
  return argv;
}

// Returns true when the line marks a step worth showing as progress, which is what run_tool
// counts.
bool TurnReader::feed(std::string_view line) {
  if (tool_ == Tool::Gemini || tool_ == Tool::Aider) {
    all_.append(line).push_back('\n');
    return false;
  }
  auto event = parse_object(line);
  // Lines that are not a JSON object, such as plain warnings, are skipped.
  if (!event) return false;
  std::string type = text_at(*event, "type");
  switch (tool_) {
    case Tool::Claude:
      // Takes the id early, so a run that ends without a result event still has one; the result
      // event replaces it.
      if (type == "system" && out_.session.empty()) out_.session = text_at(*event, "session_id");
      if (type == "assistant") return true;
      if (type == "result") {
        out_.session = text_at(*event, "session_id");
        std::string result = text_at(*event, "result");
        if (event->value("is_error", false))
          out_.error = result.empty() ? claude_errors(*event) : result;
        else
          out_.text = result;
        const Json& usage = object_at(*event, "usage");
        out_.tokens = int_at(usage, "input_tokens") + int_at(usage, "output_tokens");
        if (auto c = event->find("total_cost_usd"); c != event->end() && c->is_number()) out_.cost = c->get<double>();
      }
      return false;
    case Tool::Codex:
      if (type == "thread.started") out_.session = text_at(*event, "thread_id");
      if (type == "item.completed") {
        const Json& item = object_at(*event, "item");
        // Each message replaces the one before, so the last one becomes the answer.
        if (text_at(item, "type") == "agent_message") out_.text = text_at(item, "text");
        return true;
      }
      if (type == "turn.completed") {
        const Json& usage = object_at(*event, "usage");
        // Added up over turns: 100 + 20 and then 50 + 10 give 180.
        out_.tokens = out_.tokens.value_or(0) + int_at(usage, "input_tokens") + int_at(usage, "output_tokens");
      }
      if (type == "turn.failed") out_.error = text_at(object_at(*event, "error"), "message");
      if (type == "error") out_.error = text_at(*event, "message");
      return false;
    case Tool::OpenCode: {
      if (std::string s = text_at(*event, "sessionID"); !s.empty()) out_.session = s;
      const Json& part = object_at(*event, "part");
      if (type == "text") {
        // The answer arrives in pieces here, so they are appended.
        out_.text += text_at(part, "text");
        return true;
      }
      if (type == "step_finish") {
        const Json& tokens = object_at(part, "tokens");
        out_.tokens = out_.tokens.value_or(0) + int_at(tokens, "input") + int_at(tokens, "output");
        if (auto c = part.find("cost"); c != part.end() && c->is_number())
          out_.cost = out_.cost.value_or(0) + c->get<double>();
        return true;
      }
      if (type == "error") {
        const Json& err = object_at(*event, "error");
        std::string message = text_at(object_at(err, "data"), "message");
        out_.error = message.empty() ? text_at(err, "name") : message;
        // The text must not stay empty, because run_tool takes an empty error as success.
        if (out_.error.empty()) out_.error = "the tool reported an error";
      }
      return false;
    }
    case Tool::Gemini:
    case Tool::Aider:
      break;
  }
  return false;
}

// Moves the outcome out of the reader, which is therefore not to be used afterwards.
TurnOutcome TurnReader::finish(std::string_view errors) {
  if (tool_ == Tool::Aider) out_.text = trimmed(all_);
  if (tool_ == Tool::Gemini) {
    // An answer is a document on standard output; a failure is one on standard error.
    auto doc = last_document(all_);
    if (!doc) doc = last_document(errors);
    if (doc) {
      out_.session = text_at(*doc, "session_id");
      out_.text = text_at(*doc, "response");
      if (auto err = doc->find("error"); err != doc->end() && err->is_object()) {
        out_.error = text_at(*err, "message");
        if (out_.error.empty()) out_.error = "the tool reported an error";
      }
      int64_t total = 0;
      for (auto& [name, model] : object_at(object_at(*doc, "stats"), "models").items())
        if (model.is_object()) total += int_at(object_at(model, "tokens"), "total");
      // Without statistics the count stays unset, so "not reported" differs from a real 0.
      if (doc->contains("stats")) out_.tokens = total;
    }
  }
  return std::move(out_);
}

}  // namespace runner
