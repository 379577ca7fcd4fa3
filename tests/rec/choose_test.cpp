/*
 * Runs rec::choose over a table of device lists and earlier state, comparing the name it picks and
 * the note it gives, then checks which names rec::is_virtual accepts. In the table a listed
 * preferred name wins. Without one, a real newcomer or a changed default replaces the device in
 * use, which otherwise stays until it stalls or vanishes. A note comes with a change of device, or
 * at the start when the preferred one is missing.
 */
#include "rec/choose.hpp"

#include <gtest/gtest.h>

// g++ 12 warns about fields left out of designated initializers, which
// these tables leave to their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Names = std::vector<std::string>;
using Opt = std::optional<std::string>;

// One row: the input, the expected name and the expected note. An empty name means that no choice
// is expected at all. An input without a current device stands for the start of a recording.
struct Case {
  const char* what;
  rec::ChoiceInput in;
  Opt name;
  Opt note;
};

TEST(Choose, Table) {
  // Rows that use this list for both names and known have no newcomer, so only the preference, the
  // default or the state of the current device can decide them.
  const Names ab{"A", "B"};
  const Case cases[] = {
      {"a listed preferred name beats a changed default, a newcomer and the current device",
       {.preferred = "B", .names = {"A", "B", "C"}, .known = {"A", "B"}, .default_now = "A", .known_default = "B",
        .current = "A"},
       "B", "Using B"},
      {"start: preferred not listed falls to the default, with a note",
       {.preferred = "Gone", .names = ab, .known = ab, .default_now = "B", .known_default = "B"},
       "B", "Your chosen microphone, Gone, isn't connected. Using B."},
      {"start: no preference, no default: the first listed",
       {.names = ab, .known = ab},
       "A", std::nullopt},
      {"a real device plugged in wins",
       {.names = {"A", "USB Mic"}, .known = {"A"}, .default_now = "A", .known_default = "A", .current = "A"},
       "USB Mic", "Using USB Mic"},
      {"a virtual device plugged in changes nothing",
       {.names = {"A", "BlackHole 2ch"}, .known = {"A"}, .default_now = "A", .known_default = "A", .current = "A"},
       "A", std::nullopt},
      {"a newly default device wins",
       {.names = ab, .known = ab, .default_now = "B", .known_default = "A", .current = "A"},
       "B", "Using B"},
      {"an unchanged default does not pull away from the device in use",
       {.names = ab, .known = ab, .default_now = "B", .known_default = "B", .current = "A"},
       "A", std::nullopt},
      {"a stalled device gives way to the default",
       {.names = ab, .known = ab, .default_now = "B", .known_default = "B", .current = "A", .stalled = true},
       "B", "Using B"},
      {"a stalled device that is the default is chosen again",
       {.names = ab, .known = ab, .default_now = "A", .known_default = "A", .current = "A", .stalled = true},
       "A", std::nullopt},
      {"a stalled device with no default gives way to the first listed",
       {.names = {"B", "A"}, .known = {"B", "A"}, .current = "A", .stalled = true},
       "B", "Using B"},
      {"a vanished current device",
       {.names = {"B"}, .known = ab, .default_now = "B", .known_default = "B", .current = "A"},
       "B", "A was disconnected. Using B."},
      {"a preferred device that vanished mid-recording: no first note while a device is in use",
       {.preferred = "A", .names = {"B"}, .known = ab, .default_now = "B", .known_default = "A", .current = "A"},
       "B", "A was disconnected. Using B."},
      {"names compare exactly: case matters",
       {.preferred = "a", .names = ab, .known = ab},
       "A", "Your chosen microphone, a, isn't connected. Using A."},
      {"an empty list gives nothing",
       {.preferred = "A", .names = {}, .known = ab, .default_now = "A", .current = "A", .stalled = true},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's description to any failure inside the loop, since the line number is the same
    // for every row.
    SCOPED_TRACE(c.what);
    const auto got = rec::choose(c.in);
    // Must be fatal: past this point a result implies an expected name, so dereferencing c.name
    // below is valid. A mismatch ends the whole test, and later rows are not run.
    ASSERT_EQ(got.has_value(), c.name.has_value());
    // Both sides are empty here, so there is no name or note to compare.
    if (!got) continue;
    EXPECT_EQ(got->name, *c.name);
    EXPECT_EQ(got->note, c.note);
  }
}

// Matching looks for words anywhere in the name and ignores case, so \"VIRTUAL cable\" counts, and
// so does a word buried in a longer one. The KELVIN SIGN row needs Unicode folding: lowering only
// ASCII letters would leave its three bytes as they are. The last rows show that ordinary,
// non-ASCII and empty names are not virtual.
TEST(Choose, VirtualWords) {
  const std::pair<const char*, bool> cases[] = {
      {"ZoomAudioDevice", true},
      {"Microsoft Teams Audio", true},
      {"BlackHole 16ch", true},
      {"Loopback Audio", true},
      {"Aggregate Device", true},
      {"Soundflower (2ch)", true},
      {"Peach Audio", true},
      {"Krisp Microphone", true},
      {"OBS Virtual Camera", true},
      {"Jobsite Mic", true},  // "obs" inside another word still counts
      {"VIRTUAL cable", true},
      {"\xE2\x84\xAAris\x70 mic", true},  // KELVIN SIGN folds to k
      {"MacBook Pro Microphone", false},
      {"USB Audio CODEC", false},
      {"Mikrofon (Gerät)", false},
      {"", false},
  };
  for (const auto& [name, virt] : cases) EXPECT_EQ(rec::is_virtual(name), virt) << name;
}

}  // namespace
