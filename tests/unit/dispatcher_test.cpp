#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "lib/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/param_name.hpp"

namespace vantel {
namespace {

using core::Json;

TEST(Dispatcher, KnowsExactlyTheSixteenNames) {
  std::set<std::string_view> names;
  for (const auto& c : lib::commands()) names.insert(c.name);
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(lib::commands().size(), 16u);
}

class UnknownName : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownName, IsNotFound) {
  bool replied = false;
  EXPECT_FALSE(lib::dispatch_command(GetParam(), Json::object(), [&](core::Answer) { replied = true; }));
  EXPECT_FALSE(replied);
  EXPECT_EQ(test::invoke_error(GetParam(), Json::object()),
            std::string("Command ") + GetParam() + " not found");
}

INSTANTIATE_TEST_SUITE_P(NearMisses, UnknownName,
                         ::testing::Values("Get_cache_dir", "get_cache_dir ", "get_cache", "local_variant",
                                           "local_variantss", "", "LOCAL_VARIANTS", "start-s3-sync"),
                         test::TextName());

TEST(Dispatcher, ArgumentsAreReadInTableOrder) {
  // destDir is read before uuids, so it is named even when both are absent.
  EXPECT_EQ(test::invoke_error("local_variants", Json::object()),
            "invalid args `destDir` for command `local_variants`: command local_variants missing required key "
            "destDir");
  EXPECT_EQ(test::invoke_error("flush_local_storage", Json{{"destDir", "/tmp"}, {"uuids", Json::array()}}),
            "invalid args `level` for command `flush_local_storage`: command flush_local_storage missing "
            "required key level");
}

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
    if (err.starts_with("Commande non disponible")) {
      EXPECT_EQ(err, "Commande non disponible : " + std::string(c.name));
    }
  }
}

core::Answer detaching_body(core::Call& call) {
  call.detach([] { core::emit("test-event", Json{{"n", 1}}); });
  return Json(nullptr);
}

core::Answer throwing_body(core::Call&) { throw std::runtime_error("boom"); }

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
  core::wait_background();
  core::set_event_sink(nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"answer", "test-event"}));

  std::string err;
  lib::CommandEntry bad{"throwing", &throwing_body, false};
  lib::run_command(bad, Json::object(), [&](core::Answer a) { err = a.error_text(); }, false);
  EXPECT_EQ(err, "boom");
}

TEST(Events, ArriveInCallOrderFromAnyThread) {
  std::vector<int> seen;
  core::set_event_sink([&](std::string_view, const Json& p) { seen.push_back(p["i"].get<int>()); });
  {
    core::TaskGroup group;
    for (int t = 0; t < 8; ++t)
      group.spawn([t] {
        for (int i = 0; i < 100; ++i) core::emit("e", Json{{"i", t * 1000 + i}});
      });
  }
  core::set_event_sink(nullptr);
  ASSERT_EQ(seen.size(), 800u);
  // Each thread's own events keep their order.
  std::vector<int> last(8, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

}  // namespace
}  // namespace vantel
