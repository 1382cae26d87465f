/*
 * Drives the command table and the dispatcher, mostly through test::invoke, which waits for the
 * answer and for background work, and directly where the reply itself is under test. The checks go
 * from the known names, through the order in which arguments are read and refused, to events and
 * detached work. The last part puts a NUL byte into each text of otherwise valid arguments and
 * compares the folder before and after. The event sink is shared by the whole process, so a test
 * that sets one must clear it before the locals it captures go away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "lib/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/param_name.hpp"
#include "support/temp_dir.hpp"

namespace vantel {
namespace {

using core::Json;

// Both counts are needed: the set drops a repeated name, so 16 in each means 16 entries without a
// duplicate.
TEST(Dispatcher, KnowsExactlyTheSixteenNames) {
  std::set<std::string_view> names;
  for (const auto& c : lib::commands()) names.insert(c.name);
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(lib::commands().size(), 16u);
}

class UnknownName : public ::testing::TestWithParam<const char*> {};

// For an unknown name dispatch_command returns false and leaves the reply uncalled. A caller that
// waited for an answer would hang, which is why test::invoke builds the not-found error from the
// return value.
TEST_P(UnknownName, IsNotFound) {
  bool replied = false;
  EXPECT_FALSE(lib::dispatch_command(GetParam(), Json::object(), [&](core::Answer) { replied = true; }));
  EXPECT_FALSE(replied);
  EXPECT_EQ(test::invoke_error(GetParam(), Json::object()),
            std::string("Command ") + GetParam() + " not found");
}

// Each is close to a real name: other case, a trailing space, a letter missing or too many, dashes
// for underscores. TextName turns them into legal test names, "get_cache_dir " into
// get_cache_dir_space and "" into empty.
INSTANTIATE_TEST_SUITE_P(NearMisses, UnknownName,
                         ::testing::Values("Get_cache_dir", "get_cache_dir ", "get_cache", "local_variant",
                                           "local_variantss", "", "LOCAL_VARIANTS", "start-s3-sync"),
                         test::TextName());

TEST(Dispatcher, ArgumentsAreReadInTableOrder) {
  // destDir is read before uuids, so it is named even when both are absent.
  EXPECT_EQ(test::invoke_error("local_variants", Json::object()),
            "invalid args `destDir` for command `local_variants`: command local_variants missing required key "
            "destDir");
  // With destDir and uuids given, the one key still missing is named.
  EXPECT_EQ(test::invoke_error("flush_local_storage", Json{{"destDir", "/tmp"}, {"uuids", Json::array()}}),
            "invalid args `level` for command `flush_local_storage`: command flush_local_storage missing "
            "required key level");
}

// The first call has both a bad id and an empty folder, and the id is the one reported. The second
// has no ids to refuse, so the check reaches the folder.
TEST(Dispatcher, MediaIdCheckComesBeforeTheDestDirCheck) {
  EXPECT_EQ(test::invoke_error("local_variants", Json{{"destDir", ""}, {"uuids", {"../x"}}}),
            "Identifiant de photo invalide : ../x");
  EXPECT_EQ(test::invoke_error("local_variants", Json{{"destDir", "relative"}, {"uuids", Json::array()}}),
            "Dossier de bibliothèque invalide : relative");
  EXPECT_EQ(test::invoke_error("get_local_storage_stats", Json{{"destDir", ""}}),
            "Dossier de bibliothèque invalide : ");
}

TEST(Dispatcher, UnbuiltCommandsSayTheyAreUnavailable) {
  for (const auto& c : lib::commands()) {
    auto err = test::invoke_error(std::string(c.name), Json::object());
    // Only answers with this prefix are looked at, and they must carry the command's own name. A
    // command that succeeds gives "" here, and one that misses an argument gives another text.
    if (err.starts_with("Commande non disponible")) {
      EXPECT_EQ(err, "Commande non disponible : " + std::string(c.name));
    }
  }
}

// Asks for the detached work before it returns, so the test can tell whether that work is held
// back until the answer is out.
core::Answer detaching_body(core::Call& call) {
  call.detach([] { core::emit("test-event", Json{{"n", 1}}); });
  return Json(nullptr);
}

core::Answer throwing_body(core::Call&) { throw std::runtime_error("boom"); }

// The event is asked for inside the body, yet must be seen after the answer. The lock is there
// because the reply and the detached work may run on different threads.
TEST(Dispatcher, AnswerPrecedesDetachedWorkAndExceptionsBecomeErrors) {
  std::mutex m;
  std::vector<std::string> order;
  core::set_event_sink([&](std::string_view name, const Json&) {
    std::lock_guard lock(m);
    order.emplace_back(name);
  });
  lib::CommandEntry entry{"detaching", &detaching_body, false};
  lib::run_command(entry, Json::object(), [&](core::Answer) {
    std::lock_guard lock(m);
    order.emplace_back("answer");
  }, false);
  // Wait first, then clear the sink: the other way round the event could find no sink, and `order`
  // could still be written while it is compared.
  core::wait_background();
  core::set_event_sink(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"answer", "test-event"}));

  std::string err;
  lib::CommandEntry bad{"throwing", &throwing_body, false};
  // err is read straight after this call, so the reply must have been given by the time
  // run_command returns. It holds the exception's own message.
  lib::run_command(bad, Json::object(), [&](core::Answer a) { err = a.error_text(); }, false);
  EXPECT_EQ(err, "boom");
}

TEST(Events, ArriveInCallOrderFromAnyThread) {
  std::vector<int> seen;
  // There is no lock in this sink, so the test relies on emit calling it for one event at a time.
  core::set_event_sink([&](std::string_view, const Json& p) { seen.push_back(p["i"].get<int>()); });
  {
    // The inner scope ends the group before the sink is cleared and `seen` is read; the threads
    // must be done by then.
    core::TaskGroup group;
    for (int t = 0; t < 8; ++t)
      group.spawn([t] {
        // One number carries the thread and its position: 3042 is event 42 of thread 3, taken
        // apart again below with / and %. This works while a thread sends fewer than 1000 events.
        for (int i = 0; i < 100; ++i) core::emit("e", Json{{"i", t * 1000 + i}});
      });
  }
  core::set_event_sink(nullptr);
  ASSERT_EQ(seen.size(), 800u);
  // Each thread's own events keep their order.
  std::vector<int> last(8, -1);
  // Events of different threads may mix freely; only the order within one thread is checked.
  // Starting from -1 lets position 0 pass as the first.
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

// A NUL byte in any text argument would be cut by the file and network
// calls ("<lib>\0" names <lib> itself): every command refuses it where the
// arguments are read, naming the argument, before touching anything.
namespace fs = std::filesystem;

// A well-formed id, so that the id check does not refuse the arguments before the NUL check is
// reached.
const std::string kId = "0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

// Every file and folder below `root` with its size.
std::map<std::string, std::uintmax_t> tree(const fs::path& root) {
  // Keyed by path, so two trees compare equal whatever order the folder was walked in. Folders
  // count as size 0.
  std::map<std::string, std::uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  return out;
}

// Valid arguments of every command but get_cache_dir (which takes none),
// with every kind of text the commands read.
Json valid_args(const std::string& command, const std::string& lib, const std::string& source) {
  // The endpoint is on this machine, so a command that did get past the argument check would not
  // reach a real storage server through it.
  const Json cfg = {{"endpoint", "http://127.0.0.1:9"}, {"bucket", "b"}, {"region", "us-east-1"},
                    {"accessKeyId", "AK"}, {"secretAccessKey", "SK"}, {"destId", "d1"}};
  const std::string key = "acct/" + kId + "/v1/thumb.jpg";
  const Json image = {{"id", kId}, {"format", "mov"}, {"version", 1}, {"mediaType", "video"},
                      {"videoRenditions", "360"}};
  // A copy with the original's size added, used for analyze_backups only; validate_s3_sync takes
  // the plain image.
  Json backup_image = image;
  backup_image["originalBytes"] = 10;
  const Json watermark = {{"enabled", true}, {"text", "© Studio"}, {"font", "inter"}, {"color", "#ffffff"},
                          {"opacity", 0.5}, {"sizePercent", 4}, {"position", "bottom-right"}};
  const std::map<std::string, Json> table = {
      {"local_variants", {{"destDir", lib}, {"uuids", {kId}}}},
      {"flush_local_storage", {{"destDir", lib}, {"level", "all"}, {"uuids", {kId}}}},
      {"get_local_storage_stats", {{"destDir", lib}}},
      {"start_s3_sync", {{"uuids", {kId}}, {"destDir", lib}, {"s3Configs", {cfg}}, {"accountPrefix", "acct"},
                         {"version", 1}, {"batch", "import"}}},
      {"repair_s3_sync", {{"missingFiles", {key}}, {"destDir", lib}, {"s3Config", cfg}, {"accountPrefix", "acct"}}},
      {"backup_session", {{"sessionId", "s1"}, {"missingKeys", {key}}, {"destConfig", cfg}, {"sourceConfig", cfg},
                          {"destDir", lib}, {"accountPrefix", "acct"}}},
      {"analyze_backups", {{"sessions", {{{"id", "s1"}, {"images", {backup_image}}}}}, {"s3Configs", {cfg}},
                           {"accountPrefix", "acct"}}},
      {"validate_s3_sync", {{"images", {image}}, {"s3Configs", {cfg}}, {"accountPrefix", "acct"}}},
      {"check_s3_status", {{"s3Config", cfg}, {"accountPrefix", "acct"}}},
      {"download_from_s3", {{"uuid", kId}, {"variant", "thumb.jpg"}, {"destDir", lib}, {"s3Config", cfg},
                            {"accountPrefix", "acct"}, {"version", 1}}},
      {"delete_image_files", {{"uuids", {kId}}, {"destDir", lib}, {"s3Configs", {cfg}}, {"accountPrefix", "acct"}}},
      {"prepare_images", {{"filePaths", {source}}, {"destDir", lib}}},
      {"generate_variants", {{"uuids", {kId}}, {"destDir", lib}, {"watermark", watermark}}},
      {"encode_videos", {{"uuids", {kId}}, {"destDir", lib}}},
      {"set_video_poster", {{"uuid", kId}, {"destDir", lib}, {"atMs", 0}, {"url", "https://cdn.test/v.mp4"},
                            {"imagePath", source}, {"watermark", watermark}}},
  };
  // Throws for a command without a row, which the coverage test at the end relies on.
  return table.at(command);
}

// Each text inside `v` with its place ("[0].bucket"), in order.
void texts(const Json& v, const std::string& where, std::vector<std::string>& out) {
  // Numbers, booleans and nulls add nothing. An argument that is itself a text gives the empty
  // place "", and at() takes that as the value itself.
  if (v.is_string()) out.push_back(where);
  if (v.is_array())
    for (std::size_t i = 0; i < v.size(); ++i) texts(v[i], where + "[" + std::to_string(i) + "]", out);
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) texts(it.value(), where + "." + it.key(), out);
}

// The text at `where` below `v` ("[0].bucket" → v[0]["bucket"]).
Json& at(Json& v, const std::string& where) {
  // Takes one step off the front and calls itself with the rest. For "[0].bucket" the bracket
  // closes at 2, so the index is "0" and ".bucket" remains; then no further mark is found, the key
  // is bucket, and the empty rest ends the walk.
  if (where.empty()) return v;
  if (where[0] == '[') {
    const auto close = where.find(']');
    return at(v[std::stoul(where.substr(1, close - 1))], where.substr(close + 1));
  }
  // The search starts at 1 to pass over the dot that opens this step.
  const auto next = where.find_first_of(".[", 1);
  return at(v[where.substr(1, next == std::string::npos ? std::string::npos : next - 1)],
            next == std::string::npos ? "" : where.substr(next));
}

class NulInText : public ::testing::TestWithParam<std::string> {};

TEST_P(NulInText, IsRefusedNamingTheArgumentAndTouchesNothing) {
  const std::string& command = GetParam();
  test::TempDir dir;
  const fs::path lib = dir / "lib";
  test::write_text(lib / kId / "thumb.jpg", "canary");
  test::write_text(lib / kId / "original.jpg", "canary");
  test::write_text(dir / "source.jpg", "canary");
  // Taken after the files are written, so that any later difference comes from the commands.
  const auto before = tree(dir.path());

  const Json args = valid_args(command, lib.string(), (dir / "source.jpg").string());
  std::size_t cases = 0;
  for (auto it = args.begin(); it != args.end(); ++it) {
    std::vector<std::string> places;
    texts(it.value(), "", places);
    for (const auto& place : places) {
      // The lengths are given because a plain literal would end at its first NUL and add nothing.
      // The second tail puts a usual file ending behind the NUL, so a check of the ending alone
      // would be satisfied.
      for (const std::string& tail : {std::string("\0", 1), std::string("\0.png", 5)}) {
        // Each case starts from a fresh copy, so exactly one text is bad and the message can name
        // only that one.
        Json bad = args;
        at(bad[it.key()], place) = at(bad[it.key()], place).get<std::string>() + tail;
        // For the bucket in s3Configs the text reads "s3Configs[0].bucket holds a NUL character",
        // while the argument named at the front is s3Configs alone.
        EXPECT_EQ(test::invoke_error(command, bad), "invalid args `" + it.key() + "` for command `" + command +
                                                        "`: " + it.key() + place + " holds a NUL character");
        ++cases;
      }
    }
  }
  // Anything a command left running must end before the tree is compared, or a late change would
  // be missed.
  core::wait_background();
  // Guards against a row without texts, for which the loops would check nothing.
  EXPECT_GT(cases, 0u);
  EXPECT_EQ(tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, NulInText,
                         ::testing::Values("local_variants", "flush_local_storage", "get_local_storage_stats",
                                           "start_s3_sync", "repair_s3_sync", "backup_session", "analyze_backups",
                                           "validate_s3_sync", "check_s3_status", "download_from_s3",
                                           "delete_image_files", "prepare_images", "generate_variants",
                                           "encode_videos", "set_video_poster"),
                         [](const auto& info) { return info.param; });

// A new command changes the count and, without a row in valid_args, also throws here. Whoever adds
// one must also put its name in the list above, which is written by hand.
TEST(NulInTextTable, CoversEveryCommandWithArguments) {
  std::set<std::string> listed;
  for (const auto& c : lib::commands())
    if (c.name != "get_cache_dir") listed.insert(std::string(c.name));
  EXPECT_EQ(listed.size(), 15u);
  for (const auto& name : listed) EXPECT_NO_THROW(valid_args(name, "/tmp/x", "/tmp/y")) << name;
}

}  // namespace
}  // namespace vantel
