// The rules that give a request's result from what decoding ahead found,
// on the corners where they differ from a plain "deliver what was decoded".
// The gzip reader's tests compare whole readers over many inputs.
#include "input/unbuffered_results.h"

#include <gtest/gtest.h>

namespace {

// What decoding ahead found: the positions, and how the data end there.
struct found {
  ahead_progress progress;
  data_end end;
};

found ended(data_end end, uint64_t decoded) {
  found f{ahead_progress(), end};
  f.progress.decoded = decoded;
  return f;
}

TEST(UnbufferedResult, WhereTheDataEnd) {
  found ran_out_early = ended(data_end::cut_short, 1000);
  // The block ran out by the end of the call ending at 512.
  ran_out_early.progress.block_ran_out = ran_out_at(512, false);
  found ran_out_late = ran_out_early;
  ran_out_late.progress.block_ran_out = ran_out_at(600, false);
  found read_error_early = ran_out_early;
  read_error_early.end = data_end::read_error;
  found read_error_late = ran_out_late;
  read_error_late.end = data_end::read_error;
  found corrupt = ended(data_end::corrupt, 1024);
  found corrupt_after_refill = corrupt;
  corrupt_after_refill.progress.refill_at = 1024;
  corrupt_after_refill.progress.previous_block_ran_out = ran_out_at(1000, true);
  found corrupt_far_back = corrupt;
  corrupt_far_back.progress.corruption_needs_room = true;
  found corrupt_next_member = corrupt;
  corrupt_next_member.progress.member_start_at = 1024;
  struct {
    const char* label;
    found decoded;
    uint64_t start;
    int result;
  } cases[] = {
      {"complete: whole", ended(data_end::complete, 1000), 0, 512},
      {"complete: the rest", ended(data_end::complete, 1000), 512, 488},
      {"complete: then nothing", ended(data_end::complete, 1024), 1024, 0},
      {"failure at a member end: the rest", ended(data_end::failed_at_member_end, 700), 512, 188},
      {"failure at a member end: then a failure", ended(data_end::failed_at_member_end, 512), 512, -1},
      {"cut short, block empty at the call: the rest", ran_out_early, 512, 488},
      {"cut short, block ran out in the call: a failure", ran_out_late, 512, -1},
      {"read error, block empty at the call: a failure", read_error_early, 512, -1},
      {"read error met in the call: the rest", read_error_late, 512, 488},
      {"read error, call before the block ran out", read_error_late, 0, 512},
      {"corruption just past the call", corrupt, 0, 512},
      {"corruption where the call ends: met in it", corrupt, 512, -1},
      {"corruption after a refill it waited for", corrupt_after_refill, 512, 512},
      {"distance too far back: met in the next call", corrupt_far_back, 512, 512},
      {"corruption in a member that starts there", corrupt_next_member, 512, 512},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unbuffered_result(c.decoded.progress, c.decoded.end, c.start, 512), c.result)
        << c.label;
}

}  // namespace
