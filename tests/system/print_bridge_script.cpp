// The desktop shell's page side, for the whole-system suite, which replaces only the message channel:
//   quiskon-bridge-script          prints the bridge script the window installs into the page;
//   quiskon-bridge-script --parse  reads page messages, one a line as the Base64 of their UTF-8 text, and answers
//                                  each with one line: {"kind","name","body"} as the shell reads the message (the
//                                  body as its JSON text, so that no number changes on the way), or
//                                  {"error": <the text the shell answers the page with>}.
#include <iostream>
#include <string>
#include <string_view>

#include "shell/gtk_shell.hpp"
#include "host/updater_minisign.hpp"
#include "util/json.hpp"

namespace {

util::OrderedJson read_message(std::string_view line) {
  util::OrderedJson out;
  auto text = updater::minisign::base64_decode(line);
  if (!text) {
    out["error"] = "the suite sent a line that is not Base64";
    return out;
  }
  auto message = shell::parse_page_message(*text);
  if (!message) {
    out["error"] = message.error();
    return out;
  }
  out["kind"] = message->kind == shell::PageMessage::Kind::Invoke ? "invoke" : "emit";
  out["name"] = message->name;
  out["body"] = message->body.dump();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << shell::bridge_script();
    return std::cout.good() ? 0 : 1;
  }
  if (std::string_view(argv[1]) != "--parse") {
    std::cerr << "usage: quiskon-bridge-script [--parse]\n";
    return 2;
  }
  for (std::string line; std::getline(std::cin, line);) std::cout << util::to_text(read_message(line)) << std::endl;
  return 0;
}
