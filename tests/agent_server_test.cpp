/*
 * Checks the agent server from its text formats up to live connections. The protocol tests feed
 * JSON text to the readers and compare the written result or the error, using nlohmann's parser or
 * the slower document path as the reference. The limit tests cover the rate window, the origin
 * list and the error texts without a network. The last group starts a server on loopback and
 * connects blocking WebSocket clients, which send an auth message first and then a record carrying
 * their id. Those tests wait for the shell's events before going on, because the server handles
 * connections on its own time.
 */
#include "agents/agent_server.hpp"

#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "agents/agent_server_protocol.hpp"
#include "test_support.hpp"

namespace {

using util::Json;

TEST(AgentProtocol, ReadsWsMessagesInBothFormsAndRefusesBadOnes) {
  // The reader stops at the first bracket too many, so this text fails at the same column as
  // past_limit, although it is nested deeper.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  const std::string ok_deep = std::string(100, '[') + std::string(100, ']');
  // Inside the record, which is a level of its own: 128 levels in all, then one more.
  const std::string at_limit = std::string(127, '[') + std::string(127, ']');
  // The text before the payload is 53 characters long and the record is level 1, so the 128th
  // bracket opens level 129 at column 53 + 128 = 181, the place named in the expected error.
  const std::string past_limit = std::string(128, '[') + std::string(128, ']');
  // A record may be an object or an array of four in the order agent_id, type, payload, timestamp.
  // Unknown keys are skipped, even when repeated, while a repeated known key is an error. Columns
  // count from 1: without a timestamp the error points at the closing brace, column 39, and 1e400
  // fills columns 38 to 42, so its error names the last digit.
  const struct {
    std::string name, text, error;  // error empty: valid
  } kCases[] = {
      {"object", R"({"agent_id":"a","type":"register","payload":{"id":"a"},"timestamp":"t"})", ""},
      {"array", R"(["a","register",{"id":"a"},"t"])", ""},
      {"blanks around", " \n{\"agent_id\":\"a\",\"type\":\"x\",\"payload\":1,\"timestamp\":\"t\"}\t\n", ""},
      {"extra key", R"({"agent_id":"a","type":"x","payload":null,"timestamp":"t","extra":[1]})", ""},
      {"repeated unknown key", R"({"x":1,"x":2,"agent_id":"a","type":"x","payload":null,"timestamp":"t"})", ""},
      {"nesting within limit", R"({"agent_id":"a","type":"x","timestamp":"t","payload":)" + ok_deep + "}", ""},
      {"nesting at the limit", R"({"agent_id":"a","type":"x","timestamp":"t","payload":)" + at_limit + "}", ""},
      {"nesting past the limit", R"({"agent_id":"a","type":"x","timestamp":"t","payload":)" + past_limit + "}",
       "JSON nested deeper than 128 levels at line 1 column 181"},
      {"no timestamp", R"({"agent_id":"a","type":"x","payload":1})", "missing field `timestamp` at line 1 column 39"},
      {"no payload", R"({"agent_id":"a","type":"x","timestamp":"t"})", "missing field `payload`"},
      {"type as number", R"({"agent_id":"a","type":5,"payload":1,"timestamp":"t"})",
       "invalid type: integer `5`, expected a string"},
      {"key twice", R"({"agent_id":"a","type":"x","type":"y","payload":1,"timestamp":"t"})", "duplicate field `type`"},
      {"second value", R"({"agent_id":"a","type":"x","payload":1,"timestamp":"t"} {})", "line 1, column"},
      {"short array", R"(["a","x",1])", "invalid length 3, expected struct WSMessage with 4 elements"},
      {"long array", R"(["a","x",1,"t","u"])", "invalid length 5"},
      {"not a record", R"("text")", "invalid type: string \"text\", expected struct WSMessage"},
      {"not json", "hello", "parse error at line 1, column 1"},
      {"too deep", R"({"agent_id":"a","type":"x","timestamp":"t","payload":)" + deep + "}",
       "JSON nested deeper than 128 levels at line 1 column 181"},
      // Named its place like every other record error only since the reader's overflow message is reworded.
      {"huge number", R"({"agent_id":"a","type":"x","payload":1e400,"timestamp":"t"})",
       "number out of range at line 1 column 42"},
  };
  for (auto& c : kCases) {
    auto r = agent_server::read_ws_message(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      // Looks for a part of the message only, so an expected text may leave out the position that
      // follows it.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(AgentProtocol, WritesMessagesInFixedOrderWithSortedPayloads) {
  // The outer keys come out in one fixed order whatever the input order, payload keys are sorted,
  // and the last of two equal payload keys wins. Numbers keep their kind: 1e3 is a float and is
  // written 1000.0, -0 becomes the integer 0, and 18446744073709551615 still fits 64 unsigned
  // bits, while one more turns into the float 1.8446744073709552e+19. An escaped U+2028 is written
  // as plain UTF-8.
  const struct {
    std::string in, out;
  } kCases[] = {
      {R"({"timestamp":"t","payload":{"b":1,"a":{"d":2,"c":3}},"type":"register","agent_id":"a","extra":1})",
       R"({"agent_id":"a","type":"register","payload":{"a":{"c":3,"d":2},"b":1},"timestamp":"t"})"},
      {R"(["a","x",null,"t"])", R"({"agent_id":"a","type":"x","payload":null,"timestamp":"t"})"},
      {R"(["a","x",{"k":1,"k":2},"t"])", R"({"agent_id":"a","type":"x","payload":{"k":2},"timestamp":"t"})"},
      {R"(["a","x",[1e3,1.5,-0,18446744073709551615,-9223372036854775808,18446744073709551616],"t"])",
       R"({"agent_id":"a","type":"x","payload":)"
       R"([1000.0,1.5,0,18446744073709551615,-9223372036854775808,1.8446744073709552e+19],"timestamp":"t"})"},
      {R"(["é \"q\"","x","\u2028","t"])", "{\"agent_id\":\"é \\\"q\\\"\",\"type\":\"x\",\"payload\":\"\u2028\",\"timestamp\":\"t\"}"},
  };
  for (auto& c : kCases) {
    auto r = agent_server::read_ws_message(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
    EXPECT_EQ(agent_server::write_ws_message(*r), c.out);
  }
}

// The reader takes common texts on a path of its own; every payload must come out as nlohmann's parser reads it (the
// same text written back, the same kinds of number) or fail as that parser fails.
TEST(AgentProtocol, ReadsPayloadsAsTheJsonParserDoes) {
  // Mixes valid and broken payloads: blanks, repeated keys, escapes, lone surrogates, invalid
  // UTF-8, numbers at the edges of their types and malformed syntax. The two strings holding a
  // zero byte are given an explicit length, since a plain literal would end at that byte.
  const std::string kPayloads[] = {
      "{}", "[]", "{ }", "[ ]", " \t\r\n{ \"b\" : [ 1 , 2 ] , \"a\" : { } } ", "true", "false", "null", R"("")",
      R"({"k":1,"k":{"x":2}})", R"({"k":{"x":2},"k":1})", R"([[],[[]],{"":""}])",
      R"("quote \" slash \/ back \\ \b\f\n\r\t")", R"("\u00e9\u2028\ud83d\ude00")", R"("\ud83d")", R"("\u0000")",
      "\"h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"a\x80z\"", "\"\x7f\"",
      "\"tab\there\"", std::string("\"nul\0\"", 6), std::string("[1,\0]", 5),
      "0", "-0", "7", "-7", "0.0", "-0.0", "1.5", "1e3", "1E+3", "2.5e-3", "5e-324", "1e-400", "1e400", "-1e400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "123456789012345678901234567890", "0.1", "1.7976931348623157e308",
      "01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10", "[1,]", "{\"a\":1,}", "{\"a\"}", "{1:2}", "tru", "nulll",
      "[1 2]", "\"open", "{\"a\":[}", "\xEF\xBB\xBF{}",
  };
  // Compares the types stored at each level, which equality would hide because nlohmann treats 1
  // and 1.0 as equal. Values are left to the comparison of the written text. The lambda receives
  // itself as self, since it cannot call itself by name.
  auto same_kinds = [](auto& self, const Json& a, const Json& b) -> bool {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    // Equal sizes were checked above, so finding each key of a in b is enough. The contains test
    // must come first, because indexing a const object with a missing key is undefined.
    if (a.is_object())
      for (auto& [k, v] : a.items())
        if (!b.contains(k) || !self(self, v, b[k])) return false;
    if (a.is_array())
      for (size_t i = 0; i < a.size(); ++i)
        if (!self(self, a[i], b[i])) return false;
    return true;
  };
  for (const auto& p : kPayloads) {
    const std::string text = R"({"agent_id":"a","type":"x","timestamp":"t","payload":)" + p + "}";
    auto r = agent_server::read_ws_message(text);
    Json want;
    // The reference parses the whole record, so a payload that breaks the surrounding text counts
    // as a failure too. The base exception covers syntax errors as well as numbers out of range
    // such as 1e400; only the refusal has to agree here, not the wording.
    try {
      want = Json::parse(text)["payload"];
    } catch (const Json::exception&) {
      EXPECT_FALSE(r.has_value()) << p;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << p << ": " << r.error();
    // The expected line is built by hand around the reference payload, which fixes the outer order
    // and checks the values together.
    EXPECT_EQ(agent_server::write_ws_message(*r),
              R"({"agent_id":"a","type":"x","payload":)" + util::to_text(want) + R"(,"timestamp":"t"})") << p;
    EXPECT_TRUE(same_kinds(same_kinds, r->payload, want)) << p;
  }
}

// The relay writes plain messages straight from the frame: its text must be the one written from the message's
// document, and whatever the document's reader refuses it refuses with the same error.
TEST(AgentProtocol, RelaysMessagesAsWrittenFromTheirDocument) {
  const std::string record = R"({"agent_id":"a","type":"x","timestamp":"t","payload":)";
  // These aim at what is hard to do without building a document: sorting keys at several depths,
  // an empty key, equal keys, keys that are equal only once unescaped, numbers that change their
  // spelling, and the nesting limit from both sides.
  const std::string payloads[] = {
      R"({"b":1,"a":{"d":2,"c":3},"":0})", R"({"k":1,"k":{"x":2},"j":[{"z":1,"y":2},{"y":{"b":0,"a":1}}]})",
      R"({"é":1,"e":2,"E":3,"\u00e9":4})", R"({"a\"b":1,"a":2})", R"({"a\/b":1})", R"([{"b":[],"a":{}},[[{"y":1,"x":0}]]])",
      R"({"currentTask":{"taskId":"t1","title":"Write \"it\"\n","progress":42},"agentId":"a","status":"working"})",
      R"([1e3,1.5,-0,0.1,18446744073709551615,-9223372036854775808,18446744073709551616,-9223372036854775809])",
      "\"\xC3\xA9 \xE4\xB8\xAD\"", "\"\xC3\"", R"("\u0041")", R"({"a":1,})", R"({"a" 1})", "[1,2", R"({"a":tru})",
      std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
  };
  std::vector<std::string> texts;
  for (const auto& p : payloads) texts.push_back(record + p + "}");
  for (const auto& t : {
           R"({"agent_id":"a","type":"register","payload":{"id":"a"},"timestamp":"t"})",
           R"(["a","register",{"b":1,"a":2},"t"])",
           " \n{\"timestamp\":\"t\",\"payload\":null,\"type\":\"x\",\"agent_id\":\"a\"}\t\n",
           R"({"x":1,"x":[2],"agent_id":"a","type":"x","payload":null,"timestamp":"t","extra":{"q":1}})",
           R"({"agent_id":"a\"q\\","type":"\/x","payload":1,"timestamp":"t\u00e9"})",
           R"({"agent\u005fid":"a","type":"x","payload":1,"timestamp":"t"})",
           R"({"agent_id":"a","type":"x","payload":1})",
           R"({"agent_id":"a","type":"x","type":"y","payload":1,"timestamp":"t"})",
           R"({"agent_id":5,"type":"x","payload":1,"timestamp":"t"})",
           R"({"agent_id":"a","type":"x","payload":1,"timestamp":"t"} {})",
           R"({"agent_id":"a","type":"x","payload":1,"timestamp":"t","extra":[1,]})",
           R"({})", R"("text")", "hello", "",
       })
    texts.emplace_back(t);
  for (const auto& text : texts) {
    auto want = agent_server::read_ws_message(text);
    auto got = agent_server::relay_ws_message(text);
    // Has to stop the test on a mismatch, because the lines below read the value or the error of
    // both results.
    ASSERT_EQ(want.has_value(), got.has_value()) << text;
    if (!want) {
      EXPECT_EQ(want.error(), got.error()) << text;
      continue;
    }
    EXPECT_EQ(agent_server::write_ws_message(*want), got->text) << text;
    EXPECT_EQ(want->agent_id, got->agent_id) << text;
  }
}

TEST(AgentProtocol, ReadsAuthMessagesAndCommands) {
  // The array form gives the type first and the token second.
  auto a = agent_server::read_auth_message(R"(["auth","tok"])");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->type, "auth");
  EXPECT_EQ(a->token.view(), "tok");
  // The reader hands over both fields exactly as sent: the trailing blank of the token and the
  // capital in Auth are kept, so comparing them is left to the caller.
  auto blank = agent_server::read_auth_message(R"({"token":"tok ","type":"Auth"})");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->token.view(), "tok ");
  EXPECT_EQ(blank->type, "Auth");
  auto no_token = agent_server::read_auth_message(R"({"type":"auth"})");
  ASSERT_FALSE(no_token.has_value());
  EXPECT_NE(no_token.error().find("missing field `token`"), std::string::npos);
  EXPECT_FALSE(agent_server::read_auth_message(R"({"type":"auth","token":7})").has_value());

  // The outer agent_id only addresses the command. What is written for the agent is the payload
  // with sorted keys, wrapped in a record of type command.
  auto cmd = agent_server::read_agent_command(
      R"({"agent_id":"a","payload":{"type":"chat","message":"hi","agentId":"a","expectResponse":true}})");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(agent_server::write_command_message(cmd->payload),
            R"({"payload":{"agentId":"a","expectResponse":true,"message":"hi","type":"chat"},"type":"command"})");
  auto bare = agent_server::read_agent_command(R"(["a","just text"])");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(agent_server::write_command_message(bare->payload), R"({"payload":"just text","type":"command"})");
  EXPECT_FALSE(agent_server::read_agent_command(R"({"agent_id":"a"})").has_value());
  EXPECT_EQ(util::to_text(agent_server::write_agent_disconnected({"a"})), R"({"agent_id":"a"})");
}

TEST(AgentServerLimits, SlidingWindowAdmitsWithinOneSecond) {
  using namespace std::chrono;
  // Instants are passed in rather than read from the clock, so the test needs no sleeping and the
  // edges of the window can be hit exactly.
  const auto t0 = ConnectionRateLimiter::Clock::time_point(seconds(100));
  ConnectionRateLimiter limiter(10);
  // Fills the window with ten entries, from 100.000 s to 100.009 s.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.check(t0 + milliseconds(i))) << i;
  EXPECT_FALSE(limiter.check(t0 + milliseconds(500)));
  // Refusals are not recorded, and an instant exactly one second old has left the window.
  EXPECT_TRUE(limiter.check(t0 + seconds(1)));
  // The entry of 100.000 s has made room for one at 101.000 s, so ten are held again. At 101.0005
  // s the oldest, 100.001 s, is only 0.9995 s old and the check fails; at 101.001 s it is exactly
  // one second old and drops out.
  EXPECT_FALSE(limiter.check(t0 + seconds(1) + microseconds(500)));
  EXPECT_TRUE(limiter.check(t0 + seconds(1) + milliseconds(1)));
}

TEST(AgentServerLimits, OriginAllowList) {
  // A missing origin is allowed but an empty one is refused, so the two must be kept apart. Blanks
  // around the value are ignored; otherwise the match is exact, including case, port and a
  // trailing slash. A value with bytes outside visible ASCII counts as missing and is therefore
  // let through.
  const struct {
    std::optional<std::string> origin;
    bool allowed;
  } kCases[] = {
      {std::nullopt, true},
      {"null", true},
      {"quiskon://app", true},
      {" \tquiskon://app  ", true},
      {"http://localhost:1420", true},
      {"https://example.com", false},
      {"QUISKON://app", false},
      {"quiskon://app/", false},
      {"http://localhost:1421", false},
      {"", false},
      {"quiskon://app\x7f", true},  // not visible ASCII: as if absent
      {"https://ex\xc3\xa4mple.com", true},
  };
  for (auto& c : kCases)
    EXPECT_EQ(is_origin_allowed(c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt), c.allowed)
        << (c.origin ? *c.origin : "(none)");
}

TEST(AgentServerLimits, ErrorTexts) {
  // Three of the kinds put a fixed prefix before the detail they are given; the other two have a
  // fixed text only.
  EXPECT_EQ(ServerError::bind_failed("127.0.0.1:9746: x").text(), "Failed to bind to 127.0.0.1:9746: x");
  EXPECT_EQ(ServerError::web_socket("Handshake failed: y").text(), "WebSocket error: Handshake failed: y");
  EXPECT_EQ(ServerError::authentication_failed().text(), "Authentication failed");
  EXPECT_EQ(ServerError::rate_limit_exceeded().text(), "Rate limit exceeded");
  EXPECT_EQ(ServerError::io("z").text(), "IO error: z");
}

// A blocking WebSocket client on loopback.
class Agent {
 public:
  // Connects and completes the WebSocket handshake before returning; a failure in either throws.
  // Nothing is sent yet, so authentication is up to the caller.
  explicit Agent(uint16_t port) : ws_(io_) {
    namespace asio = boost::asio;
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/");
  }
  void send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  // Blocks until one whole message has arrived, with no time limit, so a test that expects a
  // message which is not sent will hang here.
  std::string receive() {
    boost::beast::flat_buffer buf;
    ws_.read(buf);
    return boost::beast::buffers_to_string(buf.data());
  }
  void close() { ws_.close(boost::beast::websocket::close_code::normal); }
  // Reads until the server closes the connection (answering its close frame) and returns the close code it gave.
  int read_until_closed() {
    // A read throws once the connection has ended, which is the only way out of the loop. Messages
    // that arrive before that are thrown away.
    try {
      for (;;) receive();
    } catch (const boost::system::system_error&) {
    }
    return ws_.reason().code;
  }

 private:
  // Declared before ws_, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// The smallest valid record for an id. The id is inserted without escaping, so it must hold no
// quotes or backslashes.
std::string message(const std::string& id) {
  return R"({"agent_id":")" + id + R"(","type":"x","payload":1,"timestamp":"t"})";
}

class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which the clients read back through port(), so
    // tests do not collide over a fixed one.
    auto s = AgentServer::start(host_.app(), ServerConfig{"127.0.0.1", 0, util::SecureString(token())});
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server_ = *s;
  }
  std::string token() { return std::string(host_.state().session_token.view()); }
  // Returns as soon as both texts are sent, not when the server has handled them. Wait for the
  // agent-message event before sending a command to this id.
  std::unique_ptr<Agent> agent(const std::string& id) {
    auto a = std::make_unique<Agent>(server_->port());
    a->send(R"({"type":"auth","token":")" + token() + "\"}");
    a->send(message(id));
    return a;
  }
  size_t count(const std::string& event) {
    size_t n = 0;
    for (auto& e : host_.shell().events()) n += e.name == event;
    return n;
  }
  void command(const std::string& id, const std::string& text) {
    host_.app().deliver("agent-command", Json{{"agent_id", id}, {"payload", text}});
  }

  test::TestHost host_;
  // Shared, and dropped early by one test. Declared after host_, so it is released before the host
  // whose app it was started with.
  std::shared_ptr<AgentServer> server_;
};

TEST_F(AgentServerTest, LaterConnectionUnderOneIdTakesCommandsAndSurvivesTheEarlier) {
  auto first = agent("a");
  // The first connection must be registered before the second opens, or it would be unclear which
  // of them is the later one.
  host_.shell().wait_for("agent-message", 1);
  auto second = agent("a");
  host_.shell().wait_for("agent-message", 2);
  command("a", "one");
  EXPECT_EQ(second->receive(), R"({"payload":"one","type":"command"})");
  // Ending the older connection must not remove the entry that now belongs to the newer one; the
  // command below shows that it is still reachable.
  first->close();
  auto events = host_.shell().wait_for("agent-disconnected", 1);
  EXPECT_EQ(util::to_text(events.back().payload), R"({"agent_id":"a"})");
  command("a", "two");
  EXPECT_EQ(second->receive(), R"({"payload":"two","type":"command"})");
  second->close();
  host_.shell().wait_for("agent-disconnected", 2);
  EXPECT_EQ(count("agent-disconnected"), 2u);
}

// Agents used to be dropped without a word when the application quit.
TEST_F(AgentServerTest, CloseConnectionsSaysGoingAwayToEveryAgentAndWaitsForTheirEnds) {
  auto first = agent("a");
  auto second = agent("b");
  host_.shell().wait_for("agent-message", 2);
  // Runs on a thread of its own because the call waits for the connections to end, and these
  // clients answer the close frame only while they are reading below.
  std::thread exit([&] { server_->close_connections(std::chrono::seconds(30)); });
  EXPECT_EQ(1001, first->read_until_closed());
  EXPECT_EQ(1001, second->read_until_closed());
  exit.join();
  // Counted without waiting: both disconnect events must already be out by the time
  // close_connections returns.
  EXPECT_EQ(count("agent-disconnected"), 2u);
}

TEST_F(AgentServerTest, DroppingTheServerStopsAcceptingButKeepsOpenConnections) {
  auto open = agent("kept");
  host_.shell().wait_for("agent-message", 1);
  // Read now, because the server object is gone after the reset.
  const uint16_t port = server_->port();
  server_.reset();
  // The listener closes on the server's strand; wait until new connections are refused.
  bool refused = false;
  // Tries for at least two seconds (100 rounds with 20 ms between them). Only a refused connection
  // ends the loop; another error is taken as not yet closed.
  for (int i = 0; i < 100 && !refused; ++i) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    refused = ec == boost::asio::error::connection_refused;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
  // Uses the kept connection in both directions, a message in and then a command out, to show that
  // its handling does not depend on the dropped server object.
  open->send(message("kept"));
  host_.shell().wait_for("agent-message", 2);
  EXPECT_EQ(count("agent-message"), 2u);
  command("kept", "still here");
  EXPECT_EQ(open->receive(), R"({"payload":"still here","type":"command"})");
}

}  // namespace
