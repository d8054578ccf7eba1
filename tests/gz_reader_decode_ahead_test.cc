// Decoding ahead against the unbuffered reader, call for call, over cut,
// corrupt and failing inputs: the proof that decoding ahead changes no
// result. The call-for-call contract is zlib's: decoding ahead is compared
// with zlib, and with ISA-L (where the build has it) on whole inputs.
// gz_reader_test.cc tests what those results are.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/gz_reader.h"
#include "support/gzip_builder.h"
#include "support/memory_stream.h"

namespace {

// Decoding ahead against the unbuffered reader, call for call: the
// results, the bytes of every successful call and the repeated end. Each
// input is read with 512-byte requests, as the program's callers make, and
// with a schedule of odd sizes, from a source that ends and from one that
// fails where the bytes stop. Decoding ahead must also never have taken
// more of the source than the unbuffered reader by the end of a call: a
// pipe that stays open after the archive must not hold the program up.
// Both readers are also asked for gz_reader_finish, after a given number
// of calls or once the reads have ended: the verdicts must agree, and so
// must what either has taken of the source by then.
struct call_record {
  std::vector<int> results;
  std::string bytes;
  std::vector<long> source_taken;  // after each call, where ftell can tell
  gz_end verdict = gz_end::complete;
  long taken_at_finish = 0;
};

const size_t finish_at_the_end = SIZE_MAX;

// In a schedule, taken_pieces stands for pieces of 512 bytes taken in
// place, as many as gz_reader_take hands out (up to a few at a time), each
// recorded as a call; where it hands out none, a call asks for 512.
const unsigned taken_pieces = UINT_MAX;

call_record record_calls(gz_reader* reader, FILE* source,
                         const std::vector<unsigned>& schedule, size_t finish_after) {
  call_record record;
  bool finished = false;
  auto finish = [&] {
    record.verdict = gz_reader_finish(reader);
    record.taken_at_finish = ftell(source);
    finished = true;
  };
  unsigned largest = 512;
  for (unsigned count : schedule)
    if (count != taken_pieces) largest = std::max(largest, count);
  std::vector<char> buffer(largest);
  for (size_t call = 0, ended = 0; ended < 3; ++call) {
    if (!finished && record.results.size() == finish_after) finish();
    unsigned count = schedule[call % schedule.size()];
    if (count == taken_pieces) {
      unsigned char* pieces = nullptr;
      size_t most = 1 + call % 7;
      if (!finished && finish_after - record.results.size() < most)
        most = finish_after - record.results.size();
      unsigned got = gz_reader_take(reader, 512, static_cast<unsigned>(most), &pieces);
      for (unsigned i = 0; i < got; ++i) {
        record.results.push_back(512);
        record.source_taken.push_back(ftell(source));
        record.bytes.append(reinterpret_cast<char*>(pieces) + 512 * i, 512);
      }
      if (got > 0) continue;
      EXPECT_EQ(pieces, nullptr) << "left alone when none are handed out";
      count = 512;
    }
    int got = gz_reader_read(reader, buffer.data(), count);
    record.results.push_back(got);
    record.source_taken.push_back(ftell(source));
    if (got > 0) record.bytes.append(buffer.data(), static_cast<size_t>(got));
    if (got < 0 || (got == 0 && count > 0)) ++ended;
  }
  if (!finished) finish();
  // Finishing again gives the same, and so do the reads after it.
  EXPECT_EQ(gz_reader_finish(reader), record.verdict);
  EXPECT_EQ(gz_reader_read(reader, buffer.data(), 512),
            record.verdict == gz_end::complete ? 0 : -1);
  return record;
}

template <typename stream>
call_record record_with(gz_reader* (*open)(FILE*, const char*), const std::string& input,
                        const std::vector<unsigned>& schedule,
                        size_t finish_after = finish_at_the_end) {
  stream source(input);
  gz_reader* reader = open(source.get(), "rb");
  call_record record = record_calls(reader, source.get(), schedule, finish_after);
  gz_reader_close(reader);
  return record;
}

using schedule_list = std::vector<std::vector<unsigned>>;
// Requests of 0 bytes go between the others: after an error met at a
// member's end they fail as well.
const schedule_list usual_schedules = {
    {512}, {300, 512, 1, 70000, 4097}, {taken_pieces}, {512, 512, 0, 1024, 0}};

gz_reader* open_with_zlib(FILE* source, const char* fopen_mode) {
  return gz_reader_open_with(source, fopen_mode, inflater_kind::zlib);
}

gz_reader* open_with_isal(FILE* source, const char* fopen_mode) {
  return gz_reader_open_with(source, fopen_mode, inflater_kind::isal);
}

// Returns false (after one failure message) at the first difference.
template <typename stream>
bool readers_agree(const std::string& input, const std::string& label,
                   const schedule_list& schedules = usual_schedules,
                   size_t finish_after = finish_at_the_end) {
  for (const auto& schedule : schedules) {
    call_record ahead = record_with<stream>(open_with_zlib, input, schedule, finish_after);
    const std::vector<unsigned> unbuffered_schedule =
        schedule[0] == taken_pieces ? std::vector<unsigned>{512} : schedule;
    call_record unbuffered = record_with<stream>(gz_reader_open_unbuffered, input,
                                                 unbuffered_schedule, finish_after);
    if (ahead.verdict != unbuffered.verdict) {
      ADD_FAILURE() << label << ", schedule of " << schedule.size() << ", finished after "
                    << finish_after << " calls: decoding ahead's verdict "
                    << static_cast<int>(ahead.verdict) << ", unbuffered "
                    << static_cast<int>(unbuffered.verdict);
      return false;
    }
    if (ahead.taken_at_finish > unbuffered.taken_at_finish) {
      ADD_FAILURE() << label << ", finished after " << finish_after
                    << " calls: decoding ahead had taken " << ahead.taken_at_finish
                    << " bytes of the source, unbuffered " << unbuffered.taken_at_finish;
      return false;
    }
    if (ahead.results != unbuffered.results || ahead.bytes != unbuffered.bytes) {
      ADD_FAILURE() << label << ", schedule of " << schedule.size()
                    << ": decoding ahead delivered " << ahead.bytes.size() << " bytes in "
                    << ahead.results.size() << " calls, ending " << ahead.results.back()
                    << "; unbuffered " << unbuffered.bytes.size() << " in "
                    << unbuffered.results.size() << ", ending " << unbuffered.results.back();
      return false;
    }
    for (size_t call = 0; call < ahead.results.size(); ++call)
      if (ahead.source_taken[call] > unbuffered.source_taken[call]) {
        ADD_FAILURE() << label << ", schedule of " << schedule.size() << ": after call "
                      << call << " decoding ahead had taken " << ahead.source_taken[call]
                      << " bytes of the source, unbuffered "
                      << unbuffered.source_taken[call];
        return false;
      }
    // Good data come out of ISA-L call for call as out of zlib; on damaged
    // data it may stop elsewhere.
    const bool good = unbuffered.verdict == gz_end::complete && unbuffered.results.back() == 0;
    if (good && inflater_available(inflater_kind::isal)) {
      call_record isal = record_with<stream>(open_with_isal, input, schedule, finish_after);
      if (isal.results != ahead.results || isal.bytes != ahead.bytes ||
          isal.verdict != ahead.verdict) {
        ADD_FAILURE() << label << ", schedule of " << schedule.size()
                      << ": decoding ahead with ISA-L delivered " << isal.bytes.size()
                      << " bytes in " << isal.results.size() << " calls, with zlib "
                      << ahead.bytes.size() << " in " << ahead.results.size();
        return false;
      }
    }
  }
  return true;
}

bool readers_agree_at_cut(const std::string& input, size_t cut, const std::string& name) {
  const std::string prefix = input.substr(0, cut);
  const std::string label = name + " cut at " + std::to_string(cut);
  return readers_agree<input_stream>(prefix, label + ", then the end") &&
         readers_agree<failing_input_stream>(prefix, label + ", then a read error");
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

struct named_input {
  std::string name;
  std::string bytes;
};

// Small members of every block kind, alone and joined.
std::vector<named_input> small_inputs() {
  gzip_member_options stored;
  stored.level = 0;
  gzip_member_options fast;
  fast.level = 1;
  gzip_member_options wrong_crc, wrong_isize;
  wrong_crc.wrong_crc = true;
  wrong_isize.wrong_isize = true;
  const std::string text = varied_text(9000, 40);
  return {
      {"dynamic blocks", gzip_member(text)},
      {"stored blocks", gzip_member(text.substr(0, 2500), stored)},
      {"fixed block", gzip_member("a short text, a short text, a short text", fast)},
      // Matches so cheap that one input byte decodes to a kilobyte: inflate
      // goes on for whole pieces after the input has run out.
      {"long runs", gzip_member(std::string(100000, 'z') + text.substr(0, 100) +
                                std::string(50000, 'y'))},
      {"members", gzip_member(text.substr(0, 1024)) + gzip_member("", all_header_fields()) +
                      gzip_member(text.substr(1024, 1500), stored) +
                      gzip_member(random_bytes(700, 41))},
      {"wrong CRC in a middle member", gzip_member(text.substr(0, 1536)) +
                                           gzip_member(text.substr(1536, 1000), wrong_crc) +
                                           gzip_member(text.substr(2536, 600))},
      // The unbuffered reader begins the empty member only in the call
      // after the one that ends where it starts.
      {"empty member with a wrong CRC where a request ends",
       gzip_member(text.substr(0, 1024)) + gzip_member("", wrong_crc) + gzip_member("after")},
      {"wrong ISIZE in the last member, then zeros",
       gzip_member(text.substr(0, 700)) + gzip_member(text.substr(700, 1348), wrong_isize) +
           std::string(600, '\0')},
  };
}

TEST(GzReaderDecodeAhead, SameResultsAtEveryCut) {
  for (const named_input& input : small_inputs())
    for (size_t cut = 0; cut <= input.bytes.size(); ++cut)
      if (!readers_agree_at_cut(input.bytes, cut, input.name)) break;
}

// The walk may stop reading after any record, at its zero record, and then
// asks for the verdict: both readers must give the same, whole or cut
// inside the last member's data or trailer.
TEST(GzReaderDecodeAhead, SameVerdictsWhereverReadingStops) {
  for (const named_input& input : small_inputs()) {
    const size_t size = input.bytes.size();
    for (size_t cut : {size, size - 1, size - 4, size - 8, size - 9, size - 40}) {
      const std::string prefix = input.bytes.substr(0, cut);
      const size_t calls = 150000 / 512 + 3;
      for (size_t finish_after = 0; finish_after <= calls; ++finish_after) {
        const std::string label = input.name + " cut at " + std::to_string(cut) +
                                  ", finished after " + std::to_string(finish_after);
        if (!readers_agree<input_stream>(prefix, label, {{512}, {taken_pieces}}, finish_after) ||
            !readers_agree<failing_input_stream>(prefix, label + ", then a read error",
                                                 {{512}}, finish_after))
          return;
      }
    }
  }
}

// Where the input blocks of 16384 bytes end, inside dynamic and stored data.
TEST(GzReaderDecodeAhead, SameResultsAtCutsNearInputBlockEnds) {
  gzip_member_options stored;
  stored.level = 0;
  const std::vector<named_input> inputs = {
      {"large dynamic member", gzip_member(varied_text(120000, 42))},
      {"large stored member", gzip_member(varied_text(40000, 43), stored)},
  };
  for (const named_input& input : inputs) {
    ASSERT_GT(input.bytes.size(), 2 * 16384u + 300) << input.name;
    for (size_t block_end : {16384u, 2 * 16384u})
      for (size_t cut = block_end - 300; cut <= block_end + 300; ++cut)
        if (!readers_agree_at_cut(input.bytes, cut, input.name)) break;
  }
}

// Seeded damage: bytes overwritten, bits flipped, bytes inserted or
// removed, anywhere after the first header, and sometimes a cut as well.
TEST(GzReaderDecodeAhead, SameResultsForSeededCorruptions) {
  std::vector<named_input> inputs = small_inputs();
  inputs.push_back({"large dynamic member", gzip_member(varied_text(60000, 44))});
  const size_t header = gzip_header().size();
  std::mt19937 generator(45);
  for (unsigned seed = 0; seed < 6000; ++seed) {
    const named_input& input = inputs[seed % inputs.size()];
    std::string bytes = input.bytes;
    const unsigned changes = 1 + generator() % 3;
    for (unsigned i = 0; i < changes && bytes.size() > header; ++i) {
      size_t at = header + generator() % (bytes.size() - header);
      switch (generator() % 4) {
        case 0: bytes[at] = static_cast<char>(generator()); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << generator() % 8)); break;
        case 2: bytes.insert(at, 1, static_cast<char>(generator())); break;
        case 3: bytes.erase(at, 1); break;
      }
    }
    if (generator() % 4 == 0) bytes.resize(header + generator() % (bytes.size() - header + 1));
    const std::string label = input.name + ", seed " + std::to_string(seed);
    if (!readers_agree<input_stream>(bytes, label) ||
        !readers_agree<failing_input_stream>(bytes, label + ", then a read error"))
      break;
  }
}

// Deflate blocks written bit by bit.
class bit_writer {
 public:
  void put(unsigned value, unsigned count) {  // least significant bit first
    for (unsigned i = 0; i < count; ++i) {
      pending_ |= ((value >> i) & 1u) << used_;
      if (++used_ == 8) {
        bytes_ += static_cast<char>(pending_);
        pending_ = used_ = 0;
      }
    }
  }
  void put_code(unsigned code, unsigned count) {  // Huffman codes: top bit first
    for (unsigned i = count; i-- > 0;) put((code >> i) & 1u, 1);
  }
  std::string bytes() {
    put(0, (8 - used_) % 8);
    return bytes_;
  }

 private:
  std::string bytes_;
  unsigned pending_ = 0, used_ = 0;
};

// A fixed-code block whose first match reaches 32768 bytes back.
std::string too_far_back_block() {
  bit_writer out;
  out.put(1, 1);        // final block
  out.put(1, 2);        // fixed codes
  out.put_code(1, 7);   // length 3
  out.put_code(29, 5);  // distances from 24577
  out.put(8191, 13);    // 32768
  return out.bytes() + std::string(30, 'z');
}

// A fixed-code block of a few literals, then a block of the reserved type:
// the literals' codes straddle the bytes, so that where the input block
// ends, inflate still has literals to decode from the bits in hand.
std::string literals_then_reserved_type_block() {
  bit_writer out;
  out.put(0, 1);
  out.put(1, 2);
  for (char c : std::string("literals")) out.put_code(0x30 + static_cast<unsigned>(c), 8);
  out.put_code(0, 7);  // end of block
  out.put(1, 1);
  out.put(3, 2);       // reserved
  return out.bytes() + std::string(30, 'z');
}

// A bad block right where a whole number of 512-byte requests ends, in the
// same member or in the next, with its first byte anywhere from inside the
// input block to the start of the next one: the unbuffered reader meets it
// either in the call that fills the last request or in the next call,
// depending on the fault, the member and the input in hand.
TEST(GzReaderDecodeAhead, SameResultsForCorruptionWhereARequestEnds) {
  const std::string reserved_type_block = "\x07" + std::string(30, 'z');
  // 128 records fill the first decoding-ahead buffer exactly.
  for (size_t records : {1u, 3u, 63u, 128u})
  for (const std::string& bad_block :
       {reserved_type_block, too_far_back_block(), literals_then_reserved_type_block()}) {
    const std::string data = varied_text(records * 512, 46);
    const std::string same_member = raw_deflate_flushed(data) + bad_block;
    const std::string next_member = raw_deflate(data) + std::string(8, 't') +
                                    gzip_header() + bad_block;
    for (const std::string& body : {same_member, next_member}) {
      // The extra field moves the bad byte across the end of the first
      // input block, one byte at a time.
      const size_t unshifted = gzip_header().size() + 2 + body.size() - bad_block.size();
      for (size_t lands_at = 16384 - 40; lands_at <= 16384 + 3; ++lands_at) {
        if (lands_at < unshifted) continue;
        gzip_member_options shifted;
        shifted.extra = std::string(lands_at - unshifted, 'x');
        const std::string input = gzip_header(shifted) + body;
        const std::string label = std::to_string(records) + " records, bad byte at " +
                                  std::to_string(lands_at);
        if (!readers_agree<input_stream>(input, label, {{512}, {1}, {taken_pieces}})) return;
      }
      // And the plain case, in the first block.
      if (!readers_agree<input_stream>(gzip_header() + body, std::to_string(records)))
        return;
    }
  }
}

}  // namespace
