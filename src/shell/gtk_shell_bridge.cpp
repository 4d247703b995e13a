/*
 * Carries messages between the page and the host. A script in the page turns `invoke` and `emit`
 * calls into JSON text, `parse_page_message` checks that text and splits it into a kind, a name
 * and a body, and a `PageReply` settles the page's promise with JSON text or an error. Host events
 * go the other way: `deliver_event` calls the page's delivery function, which passes the payload
 * to the listeners of that event name. Values cross as strings in both directions and are parsed
 * on arrival.
 */
#include "shell/gtk_shell.hpp"

namespace shell {
namespace {

// Runs before any script of the page. The host object is frozen and its property can be neither replaced nor
// deleted, so the page's code always talks to the real bridge. Answers arrive as JSON text and errors as the
// host's text; events come through `__quiskonHostEvent`, which the host calls with the name and the payload's JSON
// text as arguments.
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quiskon;
  const listeners = new Map();
  let nextId = 1;
  const send = (message) => channel.postMessage(JSON.stringify(message));
  const asText = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  const invoke = async (cmd, args) => {
    let text;
    try {
      text = await send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      throw asText(error);
    }
    return JSON.parse(text);
  };
  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'listen: the handler is not a function';
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return () => { listeners.delete(id); };
  };
  const emit = async (event, payload) => {
    try {
      await send({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
    } catch (error) {
      throw asText(error);
    }
  };
  const deliver = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__quiskonHost', {
    value: Object.freeze({ invoke, listen, emit }), writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__quiskonHostEvent', {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
})();
)js";

// Runs as the body of a function whose parameters come from the argument dictionary, so `event`
// and `payload` must match the keys that `deliver_event` inserts.
constexpr std::string_view kDeliverBody = "window.__quiskonHostEvent(event, payload);";

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

// The kind decides which keys hold the rest: `cmd` and `args` for an invoke, `event` and `payload`
// for an emit. After that choice both kinds share one path. The first missing or mistyped part
// ends the parse with an error, except the body, which may be absent.
util::Result<PageMessage, std::string> parse_page_message(std::string_view text) {
  // Bounded before it is parsed: the body is copied and serialised recursively further on.
  auto parsed = util::parse_json_wiping(text);
  if (!parsed) return util::Err("a bridge message is not readable: " + parsed.error());
  util::Json& msg = *parsed;
  if (!msg.is_object()) return util::Err(std::string("a bridge message is not a JSON object"));
  auto kind = msg.find("kind");
  if (kind == msg.end() || !kind->is_string()) return util::Err(std::string("a bridge message has no kind"));
  PageMessage out;
  const char* name_key;
  const char* body_key;
  if (*kind == "invoke") {
    out.kind = PageMessage::Kind::Invoke;
    name_key = "cmd";
    body_key = "args";
  } else if (*kind == "emit") {
    out.kind = PageMessage::Kind::Emit;
    name_key = "event";
    body_key = "payload";
  } else {
    return util::Err("unknown bridge message kind " + kind->dump());
  }
  auto name = msg.find(name_key);
  if (name == msg.end() || !name->is_string())
    return util::Err(std::string("a bridge message has no ") + name_key);
  out.name = name->get<std::string>();
  auto body = msg.find(body_key);
  // `{"kind":"invoke","cmd":"x"}` gets `{}` as its arguments, while an emit without a payload
  // keeps the default null. An explicit `"args":null` is found, so it stays null and is not turned
  // into an object.
  if (body != msg.end()) out.body = std::move(*body);
  else if (out.kind == PageMessage::Kind::Invoke) out.body = util::Json::object();
  return out;
}

// Takes its own reference to both objects, so that an answer can still be sent after the caller
// has let go of them.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::ref(context)) {}

// A non-null `reply_` means that no answer has gone out yet; the page's promise is then rejected
// here.
PageReply::~PageReply() {
  if (reply_ == nullptr) return;
  webkit_script_message_reply_return_error_message(reply_, "The host dropped the request");
  webkit_script_message_reply_unref(reply_);
}

// Only the first call has an effect: it gives up the reference and clears `reply_`, which later
// calls and the destructor test.
void PageReply::send(Answer answer) {
  if (reply_ == nullptr) return;
  if (answer) {
    std::string text = std::move(*answer).text();
    JSCValue* value = jsc_value_new_string(context_.get(), text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    // Returning the value does not take over the reference made above, so it is released here.
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
  }
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
}

void deliver_event(WebKitWebView* view, const std::string& event, const util::OrderedJson& payload) {
  std::string payload_text = util::to_text(payload);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_text.c_str());
  // No completion callback is passed, so the caller learns nothing about how the page handled the
  // event.
  webkit_web_view_call_async_javascript_function(view, kDeliverBody.data(), kDeliverBody.size(),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

}  // namespace shell
