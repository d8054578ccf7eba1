// The pax record parser and the sparse map readers on their own. The
// input, after two control bytes, is the data of a pax extended header and,
// padded with zeros or cut to 1024 bytes, an old GNU 'S' header and one
// extension record. The pax data are parsed whole and fed in pieces of
// sizes the first control byte picks, and the two parses must agree; a
// parse without a problem must also agree with a plain model of the
// records. The GNU readers must agree with a plain model of the slots and
// of the map's rules, the extension record repeated as often as the second
// control byte says, so that a full map is reached too.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/pax.h"
#include "format/sparse_map.h"
#include "fuzz_check.h"

namespace {

typedef unsigned __int128 wide;
// Numbers must stay below this limit, while a segment may end exactly on it. In 128 bits neither
// the sum of two such numbers nor one more decimal digit can wrap.
const wide limit = wide{1} << 63;

struct model_segment {
  uint64_t offset, length;
};

// add_sparse_segment's rules.
bool model_add(std::vector<model_segment>* map, wide offset, wide length) {
  // A refused segment leaves the map as it was. Segments must come in order without overlap, but
  // may touch or be empty: after offset 0, length 512, an offset of 512 is taken and 511 is
  // refused.
  if (map->size() == sparse_map_capacity) return false;
  if (offset + length > limit) return false;
  if (!map->empty() && offset < wide{map->back().offset} + map->back().length) return false;
  map->push_back({static_cast<uint64_t>(offset), static_cast<uint64_t>(length)});
  return true;
}

void check_same_map(const sparse_map& map, const std::vector<model_segment>& model) {
  // The counts must agree first, since the loop indexes the model by the map's count.
  FUZZ_CHECK(map.count == model.size());
  for (unsigned i = 0; i < map.count; ++i) {
    FUZZ_CHECK(map.segments[i].offset == model[i].offset);
    FUZZ_CHECK(map.segments[i].length == model[i].length);
  }
}

// ---- The GNU slots.

// Octal filling its 12 bytes up to NULs or blanks, or 0x80 then base-256;
// below 2^63 either way.
bool model_slot_number(const unsigned char* field, wide* value) {
  wide n = 0;
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return false;
    for (int i = 1; i < 12; ++i) n = n << 8 | field[i];
  } else {
    int i = 0;
    while (i < 12 && field[i] == ' ') ++i;
    const int first = i;
    for (; i < 12 && field[i] >= '0' && field[i] <= '7'; ++i) n = n * 8 + (field[i] - '0');
    // At least one digit is required, so a field of blanks, or one that starts with NUL, is no
    // number.
    if (i == first) return false;
    for (; i < 12; ++i)
      if (field[i] != 0 && field[i] != ' ') return false;
  }
  if (n >= limit) return false;
  *value = n;
  return true;
}

bool model_slots(const unsigned char* slots, int count, std::vector<model_segment>* map) {
  for (int i = 0; i < count; ++i) {
    const unsigned char* offset_field = slots + 24 * i;
    const unsigned char* length_field = offset_field + 12;
    // The list ends only where both fields start with NUL. If just one does, that field fails as a
    // number and the whole map is refused, with the segments before it kept.
    if (offset_field[0] == 0 && length_field[0] == 0) return true;
    wide offset, length;
    if (!model_slot_number(offset_field, &offset) || !model_slot_number(length_field, &length) ||
        !model_add(map, offset, length))
      return false;
  }
  return true;
}

void check_gnu_readers(const unsigned char* header, const unsigned char* extension,
                       unsigned repeats) {
  sparse_map* map = new sparse_map;
  // An arbitrary start value, so that a header taken without storing its real size shows as a
  // mismatch.
  map->real_size = 12345;
  bool extended = false;
  const bool taken = read_gnu_sparse_header(header, map, &extended);
  std::vector<model_segment> model;
  wide real_size = 0;
  // The real size is judged first: if it is bad, the slots are not looked at and the model stays
  // empty, which the reader's map must then match.
  const bool model_taken =
      model_slot_number(header + 483, &real_size) && model_slots(header + 386, 4, &model);
  FUZZ_CHECK(taken == model_taken);
  // The flag must follow its byte even when the header was refused.
  FUZZ_CHECK(extended == (header[482] != 0));
  if (taken) FUZZ_CHECK(map->real_size == real_size);
  check_same_map(*map, model);
  // The walk reads every extension record whatever came before, and the
  // model keeps step with a refused map too.
  for (unsigned i = 0; i < repeats; ++i) {
    // A record that adds segments can be taken again only if they are all empty and at one offset,
    // such as offset 5, length 0. Otherwise its first offset lies below the end of its last
    // segment and the repeat is refused. Such records of empty segments are what fills the map.
    const bool more = read_gnu_sparse_extension(extension, map, &extended);
    FUZZ_CHECK(extended == (extension[504] != 0));
    FUZZ_CHECK(more == model_slots(extension, 21, &model));
    check_same_map(*map, model);
    if (!more) break;
  }
  delete map;
}

// ---- The pax records.

struct pax_run {
  pax_parser parser;
  entry_overrides values;
  std::string path, link;
  // Owned by the run and freed in its destructor; a copied pax_run would free it twice, so runs
  // are passed by pointer or reference.
  sparse_map* map = new sparse_map;
  const char* problem = nullptr;
  ~pax_run() { delete map; }
};

// Parses `data` in pieces: piece sizes from `schedule`, cycling, or whole.
void run_pax(const std::string& data, unsigned schedule, pax_run* run) {
  // Buffers of 64 bytes are small enough for the input to overrun with a long name. They are sized
  // before pax_begin gets their addresses and must not be resized while the parser is in use.
  run->path.assign(64, '#');
  run->link.assign(64, '#');
  pax_begin(&run->parser, &run->path[0], run->path.size(), &run->link[0], run->link.size(),
            run->map, &run->values);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t at = 0;
  for (unsigned turn = 0; at < data.size(); ++turn) {
    // Four sizes from 1 to 37 take turns, each from the schedule shifted two bits further: 0x11B
    // gives 25, 34, 18 and 5, then 25 again.
    size_t piece = schedule == 0 ? data.size() : 1 + (schedule >> (turn % 4 * 2)) % 37;
    if (piece > data.size() - at) piece = data.size() - at;
    pax_feed(&run->parser, bytes + at, piece);
    at += piece;
  }
  run->problem = pax_finish(&run->parser);
}

std::string stored_name(const name_origin& origin, const std::string& buffer) {
  // In these cases the buffer holds no usable name, so its bytes are not compared.
  if (origin.source == name_source::header || origin.too_long) return "";
  // Going through c_str() ends the name at its NUL and drops the filler behind it.
  return buffer.c_str();
}

void check_same_parse(const pax_run& a, const pax_run& b) {
  FUZZ_CHECK((a.problem == nullptr) == (b.problem == nullptr));
  // After a problem only its message has to agree; the values may have been left half read.
  if (a.problem != nullptr) {
    FUZZ_CHECK(strcmp(a.problem, b.problem) == 0);
    return;
  }
  const entry_overrides& x = a.values;
  const entry_overrides& y = b.values;
  FUZZ_CHECK(x.path.source == y.path.source && x.path.too_long == y.path.too_long);
  FUZZ_CHECK(x.link_target.source == y.link_target.source &&
             x.link_target.too_long == y.link_target.too_long);
  FUZZ_CHECK(stored_name(x.path, a.path) == stored_name(y.path, b.path));
  FUZZ_CHECK(stored_name(x.link_target, a.link) == stored_name(y.link_target, b.link));
  // The numbers are compared even where their flags are false, so an unset value must be the same
  // in both runs. The time and the user and group names are compared only when set.
  FUZZ_CHECK(x.size == y.size && x.size_value == y.size_value);
  FUZZ_CHECK(x.sparse == y.sparse && x.sparse_real_size == y.sparse_real_size);
  FUZZ_CHECK(x.sparse_major == y.sparse_major);
  FUZZ_CHECK(x.sparse_refused == y.sparse_refused);
  FUZZ_CHECK(x.mtime == y.mtime);
  if (x.mtime)
    FUZZ_CHECK(x.mtime_value.seconds == y.mtime_value.seconds &&
               x.mtime_value.nanoseconds == y.mtime_value.nanoseconds);
  FUZZ_CHECK(x.uid == y.uid && x.uid_value == y.uid_value);
  FUZZ_CHECK(x.gid == y.gid && x.gid_value == y.gid_value);
  FUZZ_CHECK(x.user_name == y.user_name && x.group_name == y.group_name);
  if (x.user_name) FUZZ_CHECK(strcmp(x.user_name_value, y.user_name_value) == 0);
  if (x.group_name) FUZZ_CHECK(strcmp(x.group_name_value, y.group_name_value) == 0);
  FUZZ_CHECK(a.map->count == b.map->count);
  for (unsigned i = 0; i < a.map->count; ++i)
    FUZZ_CHECK(a.map->segments[i].offset == b.map->segments[i].offset &&
               a.map->segments[i].length == b.map->segments[i].length);
}

// Digits only, any count, below 2^63.
bool model_count(const std::string& text, wide* value) {
  if (text.empty()) return false;
  wide n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // Testing after each digit keeps n small, so a text of any length can be read, and leading
    // zeros do no harm.
    if (n >= limit) return false;
  }
  *value = n;
  return true;
}

// Digits only, any count; one that reaches 2^63 is UINT64_MAX.
bool model_id(const std::string& text, wide* value) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // The digits are already checked, so model_count can fail only because the number is too large.
  if (!model_count(text, value)) *value = UINT64_MAX;
  return true;
}

bool model_time(const std::string& text, int64_t* seconds, uint32_t* nanoseconds) {
  const bool negative = !text.empty() && text[0] == '-';
  // The bool serves as the index 1 or 0 and drops the sign if there is one.
  const std::string rest = text.substr(negative);
  const size_t dot = rest.find('.');
  wide whole;
  // Digits are required before the dot, so ".5" and "-" are refused, while "5." is taken with a
  // fraction of 0.
  if (!model_count(rest.substr(0, dot), &whole)) return false;
  uint32_t fraction = 0;
  if (dot != std::string::npos) {
    const std::string digits = rest.substr(dot + 1);
    for (size_t i = 0; i < digits.size(); ++i) {
      if (digits[i] < '0' || digits[i] > '9') return false;
      // Digits after the ninth must still be digits but are dropped, not rounded.
      if (i < 9) fraction = fraction * 10 + (digits[i] - '0');
    }
    // Pads the fraction to nanoseconds: "1.5" gives 500000000.
    for (size_t i = digits.size(); i < 9; ++i) fraction *= 10;
  }
  int64_t s = static_cast<int64_t>(whole);
  if (negative) {
    s = -s;
    if (fraction > 0) {
      // The nanoseconds count forward from the second below, so that they are never negative:
      // "-1.25" becomes -2 seconds and 750000000 nanoseconds.
      s -= 1;
      fraction = 1000000000 - fraction;
    }
  }
  *seconds = s;
  *nanoseconds = fraction;
  return true;
}

// Checks a parse that found no problem against the records read whole.
void check_against_model(const std::string& data, const pax_run& run) {
  const entry_overrides& v = run.values;
  bool size = false, real_size = false, uid = false, gid = false, mtime = false;
  wide size_value = 0, real_size_value = 0, major_value = 0, uid_value = 0, gid_value = 0;
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  std::vector<model_segment> map;
  bool refused = false, pending = false;
  wide pending_offset = 0;
  for (size_t at = 0; at < data.size();) {
    // A record is its length, a blank, the keyword, '=', the value and a newline, and the length
    // counts all of it: "12 size=100\n" is 12 bytes. Cutting records by their lengths relies on
    // the parser having found no problem.
    const size_t blank = data.find(' ', at);
    wide length = 0;
    FUZZ_CHECK(model_count(data.substr(at, blank - at), &length));
    const std::string record = data.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    // `at` has already moved past the record, so at - record.size() is where it began; this turns
    // the blank's place in the data into one in the record.
    const size_t record_blank = blank - (at - record.size());
    const size_t equals = record.find('=', record_blank);
    const std::string keyword = record.substr(record_blank + 1, equals - record_blank - 1);
    // Leaves out the '=' and the final newline: 12 - 7 - 2 = 3 characters, "100". Only the first
    // '=' separates, so a value may contain more.
    const std::string value = record.substr(equals + 1, record.size() - equals - 2);
    // An empty value changes nothing; what an earlier record of the same keyword set stays in
    // force.
    if (value.empty()) continue;
    wide n = 0;
    // For the size and GNU.sparse number keywords a bad number must have been reported as a
    // problem, hence the checks below. A bad uid, gid or mtime is passed over instead.
    const bool number = model_count(value, &n);
    if (keyword == "size") {
      FUZZ_CHECK(number);
      size = true;
      size_value = n;
    } else if (keyword == "GNU.sparse.realsize" || keyword == "GNU.sparse.size") {
      FUZZ_CHECK(number);
      real_size = true;
      real_size_value = n;
    } else if (keyword == "GNU.sparse.major") {
      FUZZ_CHECK(number);
      major_value = n;
    } else if (keyword == "GNU.sparse.minor" || keyword == "GNU.sparse.numblocks") {
      FUZZ_CHECK(number);
    } else if (keyword == "GNU.sparse.offset") {
      FUZZ_CHECK(number);
      pending = true;
      pending_offset = n;
    } else if (keyword == "GNU.sparse.numbytes") {
      FUZZ_CHECK(number);
      if (refused) continue;
      // Each length uses up the offset before it, so a second length without a new offset refuses
      // the map. Of two offsets in a row the later counts.
      if (!pending || !model_add(&map, pending_offset, n)) refused = true;
      else pending = false;
    } else if (keyword == "GNU.sparse.map") {
      if (refused) continue;
      // All numbers are read before any segment is added, so a bad one refuses the map without
      // adding a pair from this record.
      std::vector<wide> numbers;
      for (size_t from = 0;;) {
        const size_t comma = value.find(',', from);
        wide item;
        if (!model_count(value.substr(from, comma - from), &item)) {
          refused = true;
          break;
        }
        numbers.push_back(item);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      for (size_t i = 0; !refused && i + 1 < numbers.size(); i += 2)
        if (!model_add(&map, numbers[i], numbers[i + 1])) refused = true;
      // "0,512,1024,512" gives two segments; "0,512,1024" has an offset without a length and is
      // refused.
      if (numbers.size() % 2 != 0) refused = true;
    } else if (keyword == "uid" && model_id(value, &n)) {
      uid = true;
      uid_value = n;
    } else if (keyword == "gid" && model_id(value, &n)) {
      gid = true;
      gid_value = n;
    } else if (keyword == "mtime") {
      int64_t s;
      uint32_t ns;
      // A malformed time leaves the one from an earlier record in place.
      if (model_time(value, &s, &ns)) {
        mtime = true;
        seconds = s;
        nanoseconds = ns;
      }
    }
  }
  FUZZ_CHECK(v.size == size && (!size || v.size_value == size_value));
  FUZZ_CHECK(v.sparse == real_size && (!real_size || v.sparse_real_size == real_size_value));
  // There is no flag for the major version: without a record it must be 0.
  FUZZ_CHECK(v.sparse_major == major_value);
  FUZZ_CHECK(v.uid == uid && (!uid || v.uid_value == uid_value));
  FUZZ_CHECK(v.gid == gid && (!gid || v.gid_value == gid_value));
  FUZZ_CHECK(v.mtime == mtime);
  if (mtime)
    FUZZ_CHECK(v.mtime_value.seconds == seconds && v.mtime_value.nanoseconds == nanoseconds);
  FUZZ_CHECK(v.sparse_refused == refused);
  // Segments added before a refusal stay in the map; the entry is not made.
  if (!refused) check_same_map(*run.map, map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The added bit keeps the schedule from being 0, which run_pax takes as "feed the data whole".
  const unsigned schedule = data[0] | 0x100u;
  // From 1 to 200 repeats of 21 slots, so with the header's 4 at most 4204 slots are offered.
  const unsigned repeats = 1 + data[1] % 200;
  const std::string payload(reinterpret_cast<const char*>(data + 2), size - 2);

  pax_run whole, pieces;
  run_pax(payload, 0, &whole);
  run_pax(payload, schedule, &pieces);
  check_same_parse(whole, pieces);
  // One run is enough here, as the two have just been found equal.
  if (whole.problem == nullptr) check_against_model(payload, whole);

  std::vector<unsigned char> records(1024, 0);
  memcpy(records.data(), payload.data(), payload.size() < 1024 ? payload.size() : 1024);
  // The same bytes serve both formats: the first 512 are the header, the next 512 the extension
  // record.
  check_gnu_readers(records.data(), records.data() + 512, repeats);
  return 0;
}
