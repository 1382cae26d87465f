/*
 * Compares, word for word, what the argument readers and checks answer to good and bad input. The
 * first suite gives one JSON object per row to Args and turns the result, value or error, into one
 * string, so that a row needs a single expected text. The later tests cover media ids, the library
 * folder, and records read from a JSON map or array. The messages are part of what is tested, so
 * rewording one in the core means changing its row here.
 */
#include <gtest/gtest.h>

#include "core/args.hpp"
#include "core/json_read.hpp"

namespace vantel::core {
namespace {

struct ReadCase {
  const char* label;
  const char* args;     // the argument object
  const char* kind;     // "text", "u32", "u64", "list", "opt-text"
  const char* outcome;  // the value as JSON, or the error text
};

// Reads key `v` as the type named by `kind`. A kind that matches none of the comparisons is read
// as an optional text, so a misspelt one does not fail by itself.
std::string run(const ReadCase& c) {
  Args args("cmd", Json::parse(c.args));
  const std::string k = c.kind;
  // A value is written back as JSON, so the text a shows as "a" with its quotes. That keeps it
  // apart from an error text and from the bare word absent used below.
  auto show = [](auto&& r) -> std::string {
    if (!r) return r.error_text();
    return Json(*r).dump();
  };
  if (k == "text") return show(args.get<std::string>("v"));
  if (k == "u32") return show(args.get<std::uint32_t>("v"));
  if (k == "u64") return show(args.get<std::uint64_t>("v"));
  if (k == "list") return show(args.get<std::vector<std::string>>("v"));
  auto r = args.get_optional<std::string>("v");
  if (!r) return r.error_text();
  return r->has_value() ? Json(**r).dump() : "absent";
}

// GoogleTest finds this by the argument's type and prints the label for a failing case instead of
// the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ArgRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ArgRead, AnswersValueOrExactText) { EXPECT_EQ(run(GetParam()), GetParam().outcome); }

// The parts join as adjacent string literals, so `reason` must be a literal too. The key and
// command in it match the ones that run() uses.
#define E(reason) "invalid args `v` for command `cmd`: " reason

// The rows sit on the edges. 4294967295 is the largest u32 and the next number is an invalid
// value, while 2.0 is an invalid type although it is whole. A null is a wrong type for a required
// text, differs from a missing key, and counts as absent for an optional one. In a list the
// message describes the bad item, not the list.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgRead,
    ::testing::Values(
        ReadCase{"text", R"({"v":"a"})", "text", R"("a")"},
        ReadCase{"missing", R"({})", "text", E("command cmd missing required key v")},
        ReadCase{"null_required", R"({"v":null})", "text", E("invalid type: null, expected a string")},
        ReadCase{"number_for_text", R"({"v":5})", "text", E("invalid type: integer `5`, expected a string")},
        ReadCase{"bool_for_text", R"({"v":true})", "text", E("invalid type: boolean `true`, expected a string")},
        ReadCase{"list_for_text", R"({"v":[]})", "text", E("invalid type: sequence, expected a string")},
        ReadCase{"map_for_text", R"({"v":{}})", "text", E("invalid type: map, expected a string")},
        ReadCase{"u32_zero", R"({"v":0})", "u32", "0"},
        ReadCase{"u32_max", R"({"v":4294967295})", "u32", "4294967295"},
        ReadCase{"u32_over", R"({"v":4294967296})", "u32", E("invalid value: integer `4294967296`, expected u32")},
        ReadCase{"u32_negative", R"({"v":-1})", "u32", E("invalid value: integer `-1`, expected u32")},
        ReadCase{"u32_fraction", R"({"v":1.5})", "u32", E("invalid type: floating point `1.5`, expected u32")},
        ReadCase{"u32_whole_float", R"({"v":2.0})", "u32", E("invalid type: floating point `2.0`, expected u32")},
        ReadCase{"u32_text", R"({"v":"1"})", "u32", E("invalid type: string \"1\", expected u32")},
        ReadCase{"u64_max", R"({"v":18446744073709551615})", "u64", "18446744073709551615"},
        ReadCase{"u64_negative", R"({"v":-7})", "u64", E("invalid value: integer `-7`, expected u64")},
        ReadCase{"list", R"({"v":["a","b"]})", "list", R"(["a","b"])"},
        ReadCase{"list_not_list", R"({"v":"a"})", "list", E("invalid type: string \"a\", expected a sequence")},
        ReadCase{"list_bad_item", R"({"v":["a",1]})", "list", E("invalid type: integer `1`, expected a string")},
        ReadCase{"optional_absent", R"({})", "opt-text", "absent"},
        ReadCase{"optional_null", R"({"v":null})", "opt-text", "absent"},
        ReadCase{"optional_given", R"({"v":"b"})", "opt-text", R"("b")"},
        ReadCase{"optional_wrong", R"({"v":2})", "opt-text", E("invalid type: integer `2`, expected a string")}),
    [](const auto& info) { return std::string(info.param.label); });

// With a bytes payload there is no object to look in, so the error must speak of the payload
// rather than of a missing key.
TEST(ArgRead, BytesPayloadFailsOnFirstKeyRead) {
  Args args("local_variants", Json(nullptr), /*bytes_payload=*/true);
  auto r = args.get<std::string>("destDir");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(),
            "invalid args `destDir` for command `local_variants`: command local_variants expected a value "
            "for key destDir but the IPC call used a bytes payload");
}

struct IdCase {
  const char* id;
  bool valid;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.id; }

class MediaId : public ::testing::TestWithParam<IdCase> {};

// The message repeats the id exactly as given; for "" it ends after the colon and space.
TEST_P(MediaId, Check) {
  auto r = check_media_id(GetParam().id);
  EXPECT_EQ(r.ok(), GetParam().valid);
  if (!GetParam().valid) {
    EXPECT_EQ(r.error_text(), std::string("Identifiant de photo invalide : ") + GetParam().id);
  }
}

// Upper case hexadecimal passes. The third id has its first dash one place late but still 36
// characters, so a length check alone would let it through; the next two have 35 and 37. Then come
// a g, which is no hexadecimal digit, a slash in the last place, and path-like texts. The cases
// are named by index, since test names allow neither dashes nor an empty text.
INSTANTIATE_TEST_SUITE_P(Table, MediaId,
                         ::testing::Values(IdCase{"0f8fad5b-d9cb-469f-a165-70867728950e", true},
                                           IdCase{"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
                                           IdCase{"0f8fad5bd-9cb-469f-a165-70867728950e", false},
                                           IdCase{"0f8fad5b-d9cb-469f-a165-70867728950", false},
                                           IdCase{"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
                                           IdCase{"0f8fad5g-d9cb-469f-a165-70867728950e", false},
                                           IdCase{"0f8fad5b-d9cb-469f-a165-70867728950/", false},
                                           IdCase{"../x", false}, IdCase{"", false},
                                           IdCase{"../../../../../../../../../../../etc", false}),
                         [](const auto& info) { return "id" + std::to_string(info.index); });

// The check stops at the first bad id, so bad-2 is not mentioned. An empty list has nothing to
// refuse and passes.
TEST(MediaId, FirstBadIdIsNamed) {
  auto r = check_media_ids({"0f8fad5b-d9cb-469f-a165-70867728950e", "bad-1", "bad-2"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Identifiant de photo invalide : bad-1");
  EXPECT_TRUE(check_media_ids({}).ok());
}

// A folder must start from the root: "./lib" is refused just like "lib", and the message carries
// the path as it was given.
TEST(DestDir, EmptyOrRelativeIsRefused) {
  EXPECT_TRUE(check_dest_dir("/tmp/lib").ok());
  EXPECT_EQ(check_dest_dir("").error_text(), "Dossier de bibliothèque invalide : ");
  EXPECT_EQ(check_dest_dir("lib").error_text(), "Dossier de bibliothèque invalide : lib");
  EXPECT_EQ(check_dest_dir("./lib").error_text(), "Dossier de bibliothèque invalide : ./lib");
}

// Two required fields and an optional one, enough to reach each of the record reader's messages
// below.
struct Rec {
  std::string a;
  std::uint32_t n = 0;
  std::optional<std::string> opt;
};

Result<Rec> read_rec(const Json& j) {
  // The order of this table matters twice: it gives the positions in the array form, and it
  // decides which missing field is named first.
  static const std::vector<Field<Rec>> fields = {field("a", &Rec::a), field("n", &Rec::n),
                                                 optional_field("opt", &Rec::opt)};
  return read_record(j, "Rec", fields);
}

// In the map form an unknown key is ignored, and {"opt":null} lacks both a and n but names a, the
// first in the table. In the array form the optional last element may be left out, so two or three
// elements pass; one is too short, and its message counts all three fields, while four is too
// long.
TEST(Record, MapAndArrayForms) {
  struct C {
    const char* json;
    const char* outcome;
  };
  const C cases[] = {
      {R"({"a":"x","n":1,"extra":true})", "ok"},
      {R"({"n":1})", "missing field `a`"},
      {R"({"opt":null})", "missing field `a`"},
      {R"({"a":"x","n":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(["x",1])", "ok"},
      {R"(["x",1,null])", "ok"},
      {R"(["x"])", "invalid length 1, expected struct Rec with 3 elements"},
      {R"(["x",1,"o","p"])", "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Rec"},
  };
  for (const auto& c : cases) {
    auto r = read_rec(Json::parse(c.json));
    // The JSON text is added to the failure message, because the rows of this loop have no names
    // of their own.
    EXPECT_EQ(r ? std::string("ok") : r.error_text(), c.outcome) << c.json;
  }
}

}  // namespace
}  // namespace vantel::core
