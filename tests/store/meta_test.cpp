/*
 * Fixes the JSON form of a visit's record and how it is kept on disk. The first tests compare the
 * written text exactly and read it back, then a table draws the line between records the reader
 * accepts and those it refuses. The fixture tests go through store::Unsent, which seals the same
 * JSON into the visit folder and opens it again. Whatever goes wrong, be it damage, another key or
 * invalid JSON, reading gives no value at all rather than a partly filled record.
 */
#include "store/meta.hpp"

#include <gtest/gtest.h>

#include <string>

#include "visit_fixture.hpp"

namespace {

using namespace storetest;

TEST(Meta, WritesEveryKeyInDeclaredOrderCompactly) {
  store::Meta m;
  m.consent = "verbal";
  // The whole text is compared, so the key order, the lack of spaces and the explicit null for
  // each unset field are all part of what is checked.
  EXPECT_EQ(store::meta_json(m),
            R"({"patient_id":null,"patient_name":null,"appointment_id":null,"consent":"verbal","consent_at":null,)"
            R"("mode":null,"template_id":null,"owner":null})");

  // The values are given by position, so they must follow the order in which Meta declares its
  // fields. The name mixes characters JSON must escape (quote, backslash, line break, tab) with
  // non-ASCII letters, which are expected to come out as they are.
  store::Meta full{"p-1", "Zoë \"Z\" O'Neil\\\n\t李", "appt_9", "written", 1700000123, "video", "t-3", "user-7"};
  EXPECT_EQ(store::meta_json(full),
            "{\"patient_id\":\"p-1\",\"patient_name\":\"Zoë \\\"Z\\\" O'Neil\\\\\\n\\t李\",\"appointment_id\":\"appt_9\","
            "\"consent\":\"written\",\"consent_at\":1700000123,\"mode\":\"video\",\"template_id\":\"t-3\","
            "\"owner\":\"user-7\"}");
  EXPECT_EQ(store::parse_meta(store::meta_json(full)), full);
  EXPECT_EQ(store::parse_meta(store::meta_json(m)), m);
}

TEST(Meta, WritingNeverFailsOnBadText) {
  store::Meta m;
  m.consent = "verbal";
  m.patient_name = std::string("bad \xFF byte");
  std::string text = store::meta_json(m);
  auto back = store::parse_meta(text);
  ASSERT_TRUE(back);
  // 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF BD, so the
  // text stays valid JSON and the rest of the name survives.
  EXPECT_EQ(*back->patient_name, "bad \xEF\xBF\xBD byte");
}

TEST(Meta, ReaderTable) {
  const std::string base = R"("consent":"verbal")";
  struct Case {
    std::string text;
    bool valid;
    const char* why;
  };
  // Known keys are read strictly and unknown ones loosely: "later_field" may hold anything and
  // even repeat, while "owner" may appear once only and must be text or null. The two large
  // numbers sit on either side of the 64-bit limit: 18446744073709551615 is 2^64 - 1 and passes,
  // and one more must be refused instead of wrapping to 0 or being rounded.
  const Case cases[] = {
      {"{" + base + "}", true, "only consent"},
      {"{" + base + "}\n", true, "a trailing line break"},
      {" \t\r\n{" + base + "} \t\r\n", true, "whitespace around"},
      {"{" + base + R"(,"later_field":{"a":[1,2,{"consent":null}]},"x":1.5})", true, "unknown keys of any shape"},
      {"{" + base + R"(,"later_field":1,"later_field":2})", true, "an unknown key may repeat"},
      {"{" + base + R"(,"consent_at":null,"owner":null})", true, "null optional fields"},
      {"{" + base + R"(,"consent_at":18446744073709551615})", true, "the largest 64-bit value"},
      {"{}", false, "consent missing"},
      {R"({"consent":null})", false, "consent null"},
      {R"({"consent":1})", false, "consent a number"},
      {"{" + base + "," + base + "}", false, "a repeated key"},
      {"{" + base + R"(,"owner":"a","owner":"a"})", false, "a repeated optional key"},
      {"{" + base + R"(,"consent_at":-1})", false, "negative consent_at"},
      {"{" + base + R"(,"consent_at":1.5})", false, "fractional consent_at"},
      {"{" + base + R"(,"consent_at":1e3})", false, "consent_at in exponent form"},
      {"{" + base + R"(,"consent_at":"1700000000"})", false, "consent_at as a string"},
      {"{" + base + R"(,"consent_at":18446744073709551616})", false, "consent_at beyond 64 bits"},
      {"{" + base + R"(,"owner":7})", false, "a text field holding a number"},
      {"{" + base + R"(,"owner":true})", false, "a text field holding a flag"},
      {"{" + base + R"(,"mode":["video"]})", false, "a text field holding an array"},
      {"{" + base + R"(,"mode":{}})", false, "a text field holding an object"},
      {"{" + base + "}{" + base + "}", false, "a second object"},
      {"{" + base + "} x", false, "text after the object"},
      {"[{" + base + "}]", false, "an array"},
      {R"("verbal")", false, "a string"},
      {"", false, "empty"},
      {"{" + base, false, "cut short"},
      {"{\"Consent\":\"verbal\"}", false, "keys are case-sensitive"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::parse_meta(c.text).has_value(), c.valid) << c.why << ": " << c.text;

  auto m = store::parse_meta(R"({"consent":"written","patient_name":"Ada","extra":[1]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->consent, "written");
  EXPECT_EQ(m->patient_name, "Ada");
  // A key that is left out reads as an empty optional, the same as one given as null.
  EXPECT_FALSE(m->consent_at.has_value());
  EXPECT_FALSE(m->owner.has_value());
}

TEST(Meta, DefaultRecordIsVerbalConsentNowAndNothingElse) {
  store::Meta m = store::default_meta(1234);
  store::Meta expected;
  expected.consent = "verbal";
  expected.consent_at = 1234;
  EXPECT_EQ(m, expected);
}

class MetaFiles : public StoreTest {};

TEST_F(MetaFiles, SaveAndReadBackBothRecordFiles) {
  store::Unsent v = unsent("v1");
  // The two records have different owners, so a mix-up between the file written by save_live and
  // the one written by save would show when they are read back.
  store::Meta live = record("u1");
  store::Meta kept = record("u2");
  ASSERT_TRUE(v.save_live(live));
  ASSERT_TRUE(v.save(kept));
  EXPECT_EQ(v.read_meta(store::files::recording_meta), live);
  EXPECT_EQ(v.read_meta(store::files::visit_meta), kept);
  // Sealed on disk: the name is nowhere in the clear.
  Bytes raw = read_file(v.dir() / store::files::visit_meta);
  EXPECT_EQ(std::search(raw.begin(), raw.end(), std::begin("Ada Park"), std::end("Ada Park") - 1), raw.end());
  EXPECT_EQ(names_in(v.dir()), (std::vector<std::string>{"recording.meta", "visit.meta"})) << "no temporary file left";
}

TEST_F(MetaFiles, UnreadableRecordFilesReadAsNone) {
  store::Unsent v = unsent("v1");
  ASSERT_TRUE(v.save(record()));
  // The intact sealed bytes are kept so that the truncated file below differs from a good one by
  // its last byte only.
  Bytes good = read_file(v.dir() / store::files::visit_meta);

  EXPECT_FALSE(store::Unsent(v.dir(), test_key(99)).read_meta(store::files::visit_meta)) << "another key";
  // The last byte belongs to the 16-byte tag, so even this smallest cut must fail the check.
  write_file(v.dir() / store::files::visit_meta, Bytes(good.begin(), good.end() - 1));
  EXPECT_FALSE(v.read_meta(store::files::visit_meta)) << "truncated";
  write_file(v.dir() / store::files::visit_meta, {});
  EXPECT_FALSE(v.read_meta(store::files::visit_meta)) << "empty";
  EXPECT_FALSE(v.read_meta(store::files::recording_meta)) << "missing";

  std::string no_consent = R"({"patient_name":"Ada"})";
  // Sealed with the visit's own key, so opening succeeds and it is the JSON reader that refuses:
  // consent is required.
  write_file(v.dir() / store::files::visit_meta, *v.seal(Bytes(no_consent.begin(), no_consent.end())));
  EXPECT_FALSE(v.read_meta(store::files::visit_meta)) << "sealed but invalid";
}

}  // namespace
