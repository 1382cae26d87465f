// vantel2-invoke NAME 'JSON-ARGS': runs one command through the dispatcher
// and the runtime, printing each event and then the answer as JSON lines,
// and exits once the background work the command started has finished.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "core/args.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "lib/dispatcher.hpp"

namespace {

// Events can come from background threads while the answer is printed, so the lock keeps each line
// whole.
std::mutex g_out;

void print_line(const vantel::core::Json& line) {
  std::lock_guard lock(g_out);
  // Indent -1 keeps the JSON on one line, and the replace handler substitutes invalid UTF-8 where
  // dump would otherwise throw.
  const std::string text = line.dump(-1, ' ', false, vantel::core::Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using vantel::core::Json;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: vantel2-invoke NAME ['JSON-ARGS']\n";
    return 2;
  }
  const std::string name = argv[1];
  Json args = Json::object();
  if (argc == 3) {
    try {
      args = Json::parse(argv[2]);
    } catch (const std::exception& e) {
      std::cerr << "vantel2-invoke: arguments are not JSON: " << e.what() << "\n";
      return 2;
    }
    if (!args.is_object()) {
      std::cerr << "vantel2-invoke: arguments must be a JSON object\n";
      return 2;
    }
  }

  // Set before the dispatch so that events sent while the command runs are not lost.
  vantel::core::set_event_sink([](std::string_view event, const Json& payload) {
    Json line = Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    print_line(line);
  });

  std::mutex m;
  std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  // May run on another thread and refers to locals of main, which stays in place until `answered`
  // is set.
  auto reply = [&](vantel::core::Answer answer) {
    Json line = Json::object();
    if (answer) {
      // Encoded only to learn whether the answer can be; the text itself is dropped, and a failure
      // is printed as the error.
      auto text = vantel::core::encode_json(*answer);
      if (text) {
        line["ok"] = *answer;
      } else {
        line["error"] = text.error_text();
      }
    } else {
      line["error"] = answer.error_text();
    }
    print_line(line);
    std::lock_guard lock(m);
    // Tests for the member, not its value, so a null answer counts as success.
    ok = line.contains("ok");
    answered = true;
    cv.notify_all();
  };

  if (!vantel::lib::dispatch_command(name, std::move(args), reply)) {
    print_line(Json{{"error", vantel::core::command_not_found(name)}});
    return 1;
  }
  {
    std::unique_lock lock(m);
    // The predicate covers a reply that came before this wait began.
    cv.wait(lock, [&] { return answered; });
  }
  vantel::core::wait_background();
  std::fflush(stdout);
  // _Exit runs no static destructors and does not flush stdio, hence the flush before it. The code
  // reflects the answer alone: background work that fails later still ends in 0.
  std::_Exit(ok ? 0 : 1);
}
