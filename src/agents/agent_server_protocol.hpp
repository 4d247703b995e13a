#pragma once

#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/secure_string.hpp"

// The records that cross the agent WebSocket and the two host events that carry them on to the interface.
//
// Every reader takes the whole text of a frame or event: one JSON value, optionally surrounded by white space,
// that is either an object with the record's keys (each exactly once; unknown keys are skipped) or an array of
// the values in declared order with exactly as many elements. A reading error names the problem and where it
// was found ("... at line L column C"). Payloads are kept as `util::Json`, whose objects hold their keys in
// ascending byte order (the later value of a repeated key wins), and are written back that way.

// The first frame of a connection: {type, token}.
struct AuthMessage {
  std::string type;
  util::SecureString token;
};

// Every later frame from an agent: {agent_id, type, payload, timestamp}, all required; `payload` may be any value.
struct WSMessage {
  std::string agent_id;
  std::string type;
  util::Json payload;
  std::string timestamp;
};

// The payload of the interface's `agent-command` event: {agent_id, payload}.
struct AgentCommand {
  std::string agent_id;
  util::Json payload;
};

// A message on its way to the interface: whom it came from, and the text it goes on as.
struct RelayedMessage {
  std::string agent_id;
  std::string text;  // write_ws_message's text
};

// The payload of the host's `agent-disconnected` event.
struct AgentDisconnected {
  std::string agent_id;
};

namespace agent_server {

util::Result<AuthMessage, std::string> read_auth_message(std::string_view text);
util::Result<WSMessage, std::string> read_ws_message(std::string_view text);
util::Result<AgentCommand, std::string> read_agent_command(std::string_view text);

// Compact JSON with the keys in the order agent_id, type, payload, timestamp; keys the agent sent beyond the
// four are gone. The text is the payload of `agent-message`.
std::string write_ws_message(const WSMessage& m);

// `write_ws_message(read_ws_message(text))` with the message's agent_id, or read_ws_message's error; plain texts are
// written straight from the frame, without the payload's document.
util::Result<RelayedMessage, std::string> relay_ws_message(std::string_view text);

// The frame written to an agent for a command: {"payload":<payload>,"type":"command"}.
std::string write_command_message(const util::Json& payload);

// {"agent_id": ...}, the object (not text) that `agent-disconnected` carries.
util::OrderedJson write_agent_disconnected(const AgentDisconnected& d);

}  // namespace agent_server
