// The export families driven by test implementations.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreContext.h"
#include "model/ModelFixture.h"

namespace quillomat::internal {
namespace {

using test::uuid_n;

// The core marked initialised without a base directory, so the rings take part.
class Initialised : public ::testing::Test {
 protected:
  // The order matters: the reset clears what an earlier test left, and the host is set before the
  // snapshot is published, so that the snapshot can carry it. The whole sequence runs under
  // core_mutex.
  void SetUp() override {
    QuillomatCoreContext& context = core_context();
    std::lock_guard lock(context.core_mutex);
    reset_core_context(context);
    set_context_host_uuid(context, uuid_n(1000));
    publish_snapshot(context);
    context.initialized = 1;
  }
  // The clock is put back as well, or a test with the fake clock would pass its time on to the
  // next one.
  void TearDown() override {
    QuillomatCoreContext& context = core_context();
    std::lock_guard lock(context.core_mutex);
    reset_core_context(context);
    set_held_result_clock(nullptr);
  }
  // A new state, as a sync or save that replaced the model gives.
  static void republish() {
    std::lock_guard lock(core_context().core_mutex);
    publish_snapshot(core_context());
  }
};

// Values pass through unchanged. A thrown int ends like a standard exception, so the wrapper must
// catch everything; a count has no error value and answers 0.
TEST(StatusExport, EveryExceptionBecomesMinusTwo) {
  EXPECT_EQ(status_export([] { return 1; }), 1);
  EXPECT_EQ(status_export([]() -> int { throw std::runtime_error("boom"); }), -2);
  EXPECT_EQ(status_export([]() -> int { throw 42; }), -2);
  EXPECT_EQ(count_export<std::int64_t>([]() -> std::int64_t { throw std::overflow_error("too many"); }), 0);
}

// "hello" needs six bytes with its NUL. The answer is 6 in every row, copied or not, so a caller
// can learn the size from a call that was too small.
TEST(SizedTextExport, CopiesOnlyWhenTextAndNulFit) {
  struct row {
    std::size_t size;
    bool copied;
  };
  // Size 5 would hold the letters but not the NUL, so nothing is copied; 6 is the first size that
  // fits.
  for (const row r : {row{0, false}, row{5, false}, row{6, true}, row{64, true}}) {
    std::vector<char> buf(64, 'x');
    EXPECT_EQ(sized_text_export(buf.data(), r.size, [] { return std::string("hello"); }), 6u);
    // Six bytes are compared, so the NUL counts too. A buffer left alone still holds 'x' and
    // differs.
    EXPECT_EQ(std::string(buf.data(), 6) == std::string("hello\0", 6), r.copied) << r.size;
    if (!r.copied) {
      EXPECT_EQ(buf[0], 'x') << r.size;
    }
  }
  // A null buffer makes it a size query, whatever size is passed with it.
  EXPECT_EQ(sized_text_export(nullptr, 100, [] { return std::string("hello"); }), 6u);
  char out[32];
  // The exception's text becomes the result and is counted in the same way: nine letters and the
  // NUL make 10.
  EXPECT_EQ(sized_text_export(out, sizeof out, []() -> std::string { throw std::runtime_error("bad input"); }),
            10u);
  EXPECT_STREQ(out, "bad input");
}

TEST(BinaryExport, CountsBytesWithoutANul) {
  // The explicit length keeps the NUL inside the data; built from the literal alone, the string
  // would stop after "PNG".
  const std::string bytes("\x89PNG\0\1", 6);
  char out[6];
  EXPECT_EQ(binary_export(nullptr, 0, [&] { return bytes; }), 6u);
  EXPECT_EQ(binary_export(out, 5, [&] { return bytes; }), 6u);
  // A buffer of exactly the data's size is enough, as no byte is needed for a NUL.
  EXPECT_EQ(binary_export(out, 6, [&] { return bytes; }), 6u);
  EXPECT_EQ(std::string(out, 6), bytes);
}

// The three results are told apart by value: 0 for success, -1 for a nil UUID, -2 for an
// exception. A null output still runs the function and answers 0.
TEST(UuidOutputExport, WritesTheTextOrFails) {
  char out[40];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(uuid_output_export(out, [] { return uuid_n(7); }), 0);
  EXPECT_EQ(std::string(out), to_string(uuid_n(7)));
  // The text takes 36 characters and the rest up to byte 39 is cleared, so a caller's buffer must
  // have all 40 bytes.
  for (std::size_t i = 36; i < sizeof out; ++i) EXPECT_EQ(out[i], '\0');
  EXPECT_EQ(uuid_output_export(out, [] { return nil_uuid(); }), -1);
  EXPECT_EQ(uuid_output_export(out, []() -> interned_uuid { throw std::bad_alloc(); }), -2);
  EXPECT_EQ(uuid_output_export(nullptr, [] { return uuid_n(7); }), 0);
}

// The usual pair of calls: the first, without a buffer, computes and holds the text, and the
// second collects it without computing again.
TEST_F(Initialised, HeldCommandIsComputedOnceThenTaken) {
  int calls = 0;
  const auto impl = [&] {
    ++calls;
    // The letter tells which run made the text: calls is raised first, so the first run gives 'b'
    // and the second 'c'. The length of 1024 becomes 1025 with the NUL.
    return std::string(1024, 'a' + calls);
  };
  EXPECT_EQ(held_command_export("handle_command", {"cmd"}, nullptr, 0, impl), 1025u);
  std::vector<char> buf(1025);
  EXPECT_EQ(held_command_export("handle_command", {"cmd"}, buf.data(), buf.size(), impl), 1025u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(std::string(buf.data()), std::string(1024, 'b'));
  // The entry went with the second call: a third one computes again.
  held_command_export("handle_command", {"cmd"}, buf.data(), buf.size(), impl);
  // The third call had room for its text, so it delivered at once and left nothing held.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(core_context().command_outputs.size(), 0u);
}

TEST_F(Initialised, HeldCommandIsNotHandedToAnotherExportOrAfterTheModelChanged) {
  int calls = 0;
  const auto impl = [&] { return std::to_string(++calls); };
  char buf[16];
  // Both calls pass the same input and differ only in the export's name, so the name must be part
  // of what an entry is found by.
  held_command_export("save_quillomat_model", {"doc"}, nullptr, 0, impl);
  held_command_export("handle_command", {"doc"}, buf, sizeof buf, impl);
  EXPECT_EQ(calls, 2);
  EXPECT_STREQ(buf, "2");

  held_command_export("handle_command", {"doc"}, nullptr, 0, impl);  // holds "3"
  // With a new snapshot published, the held "3" is out of date; the next call has to compute "4".
  republish();
  held_command_export("handle_command", {"doc"}, buf, sizeof buf, impl);
  EXPECT_STREQ(buf, "4");
}

// The function publishes a new snapshot while it runs. The held result must therefore be tied to
// the state after the run: tied to the state before, it would count as outdated at once and a save
// would be done twice.
TEST_F(Initialised, HeldCommandThatChangedTheModelItselfIsHandedOver) {
  int calls = 0;
  const auto save = [&] {
    republish();
    return std::to_string(++calls);
  };
  char buf[16];
  held_command_export("handle_command", {"save"}, nullptr, 0, save);
  held_command_export("handle_command", {"save"}, buf, sizeof buf, save);
  EXPECT_EQ(calls, 1) << "the save ran twice";
  EXPECT_STREQ(buf, "1");
}

// The fake time lives outside the tests because the clock is a plain function that can capture
// nothing. Only differences count, so the starting value is arbitrary.
held_clock::time_point fake_now{std::chrono::hours(10)};
held_clock::time_point fake_clock() { return fake_now; }

TEST_F(Initialised, HeldCommandExpiresAfterFiveSeconds) {
  set_held_result_clock(&fake_clock);
  int calls = 0;
  const auto impl = [&] { return std::to_string(++calls); };
  char buf[16];
  held_command_export("handle_command", {"old"}, nullptr, 0, impl);
  // One second past the limit of five, so the second call computes again and gets "2".
  fake_now += std::chrono::seconds(6);
  held_command_export("handle_command", {"old"}, buf, sizeof buf, impl);
  EXPECT_STREQ(buf, "2");
}

TEST_F(Initialised, NothingIsHeldOnceShutDown) {
  int calls = 0;
  const auto impl = [&] { return std::to_string(++calls); };
  {
    // The lock is confined to this block, so the exports below run without it. After the reset the
    // context is no longer initialised.
    std::lock_guard lock(core_context().core_mutex);
    reset_core_context(core_context());
  }
  char buf[16];
  held_command_export("handle_command", {"x"}, nullptr, 0, impl);
  EXPECT_EQ(core_context().command_outputs.size(), 0u);
  held_command_export("handle_command", {"x"}, buf, sizeof buf, impl);
  // With nothing held, the size query and the call with a buffer each compute.
  EXPECT_EQ(calls, 2);
}

TEST_F(Initialised, HeldEvaluationWritesItsContextOnEveryCall) {
  int calls = 0;
  const auto impl = [&] {
    ++calls;
    // The first run gives context 51 and a second would give 52, so the UUID shows which run an
    // answer came from.
    return held_evaluation_output{uuid_n(50 + calls), "out"};
  };
  char buf[8];
  char uuid[40] = {};
  // "out" needs four bytes with its NUL, so a size of 2 is too small and the result is held. The
  // context is written all the same.
  EXPECT_EQ(held_evaluation_export("evaluate_quillomat_lang", {"t", "{}", "app"}, buf, 2, uuid, impl), 4u);
  EXPECT_EQ(std::string(uuid), to_string(uuid_n(51)));
  // Cleared so that the next check proves the second call writes the UUID again, from the held
  // result and without another run.
  std::memset(uuid, 0, sizeof uuid);
  EXPECT_EQ(held_evaluation_export("evaluate_quillomat_lang", {"t", "{}", "app"}, buf, sizeof buf, uuid, impl), 4u);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(buf, "out");
  EXPECT_EQ(std::string(uuid), to_string(uuid_n(51)));
  // An error answers with its text and the nil UUID.
  held_evaluation_export("evaluate_quillomat_lang", {"u"}, buf, sizeof buf, uuid,
                         []() -> held_evaluation_output { throw std::runtime_error("bad"); });
  EXPECT_STREQ(buf, "bad");
  EXPECT_EQ(std::string(uuid), to_string(nil_uuid()));
}

// The five counts are all different, so outputs that were swapped would show. The context is the
// rule's number plus 100, which ties an output to the rule it came from.
QuillomatExpansionResult expansion(int rule, std::string text, std::string type) {
  QuillomatExpansionResult r;
  r.rule_uuid = uuid_n(rule);
  r.context_uuid = uuid_n(rule + 100);
  r.text = std::move(text);
  r.expansion_type = std::move(type);
  r.prefix_bytes = 1;
  r.suffix_bytes = 2;
  r.prefix_graphemes = 3;
  r.text_graphemes = 4;
  r.suffix_graphemes = 5;
  return r;
}

// Three calls on two keys: rule 1 is held, rule 2 is computed and delivered in between, and rule 1
// is then collected. The call for rule 2 must not use up or replace the entry of rule 1.
TEST_F(Initialised, HeldExpansionIsKeyedByEveryInputAndCopiesItsOutputs) {
  int calls = 0;
  const auto impl_for = [&](int rule) {
    return [&calls, rule] {
      ++calls;
      return expansion(rule, "Hello", "text/plain");
    };
  };
  char mime[256];
  char context[40];
  std::uint64_t counts[5] = {};
  // The first output, for the rule's UUID, is null: an output the caller does not want is skipped.
  const expansion_outputs outputs{nullptr, mime, context, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4]};
  EXPECT_EQ(held_expansion_export("expand_abbreviation", {"hi", "app", to_string(uuid_n(1))}, nullptr, 0, outputs,
                                  false, true, impl_for(1)),
            6u);
  // The same typed input for another rule does not receive the first rule's result.
  char buf[6];
  // "Hello" and its NUL fill the six bytes exactly, so this result is delivered at once. Context
  // 102 shows that it was made for rule 2.
  held_expansion_export("expand_abbreviation", {"hi", "app", to_string(uuid_n(2))}, buf, sizeof buf, outputs, false,
                        true, impl_for(2));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::string(context), to_string(uuid_n(102)));
  held_expansion_export("expand_abbreviation", {"hi", "app", to_string(uuid_n(1))}, buf, sizeof buf, outputs, false,
                        true, impl_for(1));
  // Still two runs: the text, the type, the context and all five counts come from the entry held
  // since the first call.
  EXPECT_EQ(calls, 2);
  EXPECT_STREQ(buf, "Hello");
  EXPECT_STREQ(mime, "text/plain");
  EXPECT_EQ(std::string(context), to_string(uuid_n(101)));
  EXPECT_EQ((std::vector<std::uint64_t>(counts, counts + 5)), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

// With an image type the answer is the plain byte count of 6, without a NUL. The seventh byte
// keeps its 'x', which shows that none was written either.
TEST_F(Initialised, ImageExpansionIsItsExactBytes) {
  const std::string png("\x89PNG\r\n", 6);
  const auto impl = [&] { return expansion(1, png, "image/png"); };
  char buf[7] = {'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(held_expansion_export("expand_abbreviation", {"a"}, buf, sizeof buf, {}, false, true, impl), 6u);
  EXPECT_EQ(std::string(buf, 6), png);
  EXPECT_EQ(buf[6], 'x');
}

// A default result has no rule. With the first flag set, the call answers 0 and leaves the buffer
// and all outputs as the caller had them, and no entry is held.
TEST_F(Initialised, LookupWithoutARuleWritesNothing) {
  char mime[256] = "untouched";
  char rule[40] = "untouched";
  std::uint64_t count = 99;
  char buf[8] = "keep";
  const expansion_outputs outputs{rule, mime, nullptr, &count, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(held_expansion_export("find_and_expand_abbreviation", {"zz", "app"}, buf, sizeof buf, outputs, true, true,
                                  [] { return QuillomatExpansionResult{}; }),
            0u);
  EXPECT_STREQ(mime, "untouched");
  EXPECT_STREQ(rule, "untouched");
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(core_context().expansion_outputs.size(), 0u);
}

// The last flag is false here, so the size query and the second call each compute, and no entry is
// left behind.
TEST_F(Initialised, PreviewsAreNeverHeld) {
  int calls = 0;
  const auto impl = [&] {
    ++calls;
    return expansion(1, "p", "text/plain");
  };
  char buf[4];
  held_expansion_export("preview_abbreviation", {"a"}, nullptr, 0, {}, false, false, impl);
  held_expansion_export("preview_abbreviation", {"a"}, buf, sizeof buf, {}, false, false, impl);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(core_context().expansion_outputs.size(), 0u);
}

// Three slots for two results: the first gets its UUID, the second result is dropped because its
// slot is null, and the third slot is filled with nil. The answer is the number found, 2, not the
// number written.
TEST(UuidListExport, FillsTheCallersBuffersAndPadsWithNil) {
  const auto found = [](std::size_t max_count) {
    std::vector<interned_uuid> out{uuid_n(1), uuid_n(2)};
    if (max_count < out.size()) out.resize(max_count);
    return out;
  };
  char a[40], b[40], c[40];
  char* outs[] = {a, nullptr, c};
  // b stands where a write for the null slot could be looked for; its pointer is not in outs, so
  // it must stay as it is.
  std::memset(b, 'x', sizeof b);
  EXPECT_EQ(uuid_list_export(outs, 3, found), 2u);
  EXPECT_EQ(std::string(a), to_string(uuid_n(1)));
  EXPECT_EQ(std::string(c), to_string(nil_uuid()));
  EXPECT_EQ(b[0], 'x');
  // Without any slots the results are still counted, up to the given maximum; a maximum of 0 gives
  // 0. An exception also ends as 0.
  EXPECT_EQ(uuid_list_export(nullptr, 3, found), 2u);
  EXPECT_EQ(uuid_list_export(outs, 0, found), 0u);
  EXPECT_EQ(uuid_list_export(outs, 3, [](std::size_t) -> std::vector<interned_uuid> { throw std::bad_alloc(); }),
            0u);
}

}  // namespace
}  // namespace quillomat::internal
