/*
 * Parses pax records as a state machine that pax_feed drives byte by byte, or by runs inside a
 * value. A record passes through length, keyword, value and newline; start_value picks the
 * keyword's handling, take_value_bytes gathers the value and finish_value puts it into effect once
 * the newline is seen. There are two grades of trouble: fail ends the whole parse, while
 * refuse_map spoils only the sparse map and lets the other records count. pax_begin comes first
 * and pax_finish last, since only the latter notices a record left open.
 */
#include "format/pax.h"

#include <cstring>

#include "format/sparse_map.h"
#include "format/tar_number.h"

namespace {

// No record is anywhere near this long; a longer LEN is a corrupt one.
const uint64_t longest_record = uint64_t{1} << 40;

struct keyword_name {
  const char* text;
  pax_keyword keyword;
};

// Matching is exact, case included. The two spellings of the real size share one keyword, so the
// later record wins.
const keyword_name kept_keywords[] = {
    {"path", pax_keyword::path},
    {"linkpath", pax_keyword::linkpath},
    {"size", pax_keyword::size},
    {"GNU.sparse.name", pax_keyword::sparse_name},
    {"GNU.sparse.realsize", pax_keyword::sparse_real_size},
    {"GNU.sparse.size", pax_keyword::sparse_real_size},
    {"GNU.sparse.major", pax_keyword::sparse_major},
    {"GNU.sparse.minor", pax_keyword::sparse_minor},
    {"GNU.sparse.numblocks", pax_keyword::sparse_numblocks},
    {"GNU.sparse.map", pax_keyword::sparse_map},
    {"GNU.sparse.offset", pax_keyword::sparse_offset},
    {"GNU.sparse.numbytes", pax_keyword::sparse_numbytes},
    {"mtime", pax_keyword::mtime},
    {"uid", pax_keyword::uid},
    {"gid", pax_keyword::gid},
    {"uname", pax_keyword::user_name},
    {"gname", pax_keyword::group_name},
};

void fail(pax_parser* p, const char* problem) {
  // The first problem is the one reported. The phase alone stops pax_feed, so nothing may set it
  // back after this.
  if (p->problem == nullptr) p->problem = problem;
  p->phase = pax_phase::failed;
}

// A map that cannot be taken spoils the entry, not the other records.
void refuse_map(pax_parser* p) { p->given->sparse_refused = true; }

pax_keyword classify(const pax_parser& p) {
  // keyword_length counts bytes beyond those stored, so a long keyword is ruled out here and not
  // matched by its first 32 bytes. The text has no NUL, hence the comparison by length.
  if (p.keyword_length >= sizeof p.keyword_text) return pax_keyword::other;
  for (const keyword_name& k : kept_keywords)
    if (strlen(k.text) == p.keyword_length &&
        memcmp(k.text, p.keyword_text, p.keyword_length) == 0)
      return k.keyword;
  return pax_keyword::other;
}

bool is_name(pax_keyword k) {
  return k == pax_keyword::path || k == pax_keyword::sparse_name ||
         k == pax_keyword::linkpath;
}

// sparse_name ranks above pax, so GNU.sparse.name beats a path record in either order.
name_source source_of(pax_keyword k) {
  return k == pax_keyword::sparse_name ? name_source::sparse_name : name_source::pax;
}

// Where a name value goes; null when it loses precedence and is to be
// consumed unstored.
char* name_buffer(pax_parser* p, size_t* size, name_origin** origin) {
  const bool link = p->keyword == pax_keyword::linkpath;
  *origin = link ? &p->given->link_target : &p->given->path;
  // The origin changes only in finish_name, so every piece of one value gets the same answer here.
  // On a loss *size is not set.
  if (!name_record_wins(**origin, source_of(p->keyword))) return nullptr;
  *size = link ? p->link_size : p->path_size;
  return link ? p->link : p->path;
}

void take_name_bytes(pax_parser* p, const unsigned char* bytes, size_t count) {
  size_t size = 0;
  name_origin* origin;
  char* buffer = name_buffer(p, &size, &origin);
  // The test against size keeps the subtraction below from wrapping. With a size of 4096 and 4090
  // bytes held, a piece of 10 has room for 5; all 10 are counted, and the total of 4100 tells
  // finish_name that the value did not fit.
  if (buffer != nullptr && p->value_length < size) {
    size_t room = size - 1 - p->value_length;  // the NUL needs one byte
    memcpy(buffer + p->value_length, bytes, count < room ? count : room);
  }
  p->value_length += count;
}

void finish_name(pax_parser* p) {
  size_t size = 0;
  name_origin* origin;
  char* buffer = name_buffer(p, &size, &origin);
  // An empty value leaves the earlier name and its origin in force.
  if (buffer == nullptr || p->value_length == 0) return;
  // A value of 4095 bytes fits a 4096-byte buffer, and one of 4096 does not. A later record of
  // equal rank that fits clears too_long again.
  const bool fits = p->value_length < size;
  if (fits) buffer[p->value_length] = '\0';
  *origin = name_origin{source_of(p->keyword), !fits};
}

bool is_owner_name(pax_keyword k) {
  return k == pax_keyword::user_name || k == pax_keyword::group_name;
}

char* owner_name_buffer(pax_parser* p) {
  return p->keyword == pax_keyword::user_name ? p->given->user_name_value
                                              : p->given->group_name_value;
}

void take_owner_name_bytes(pax_parser* p, const unsigned char* bytes, size_t count) {
  char* buffer = owner_name_buffer(p);
  // Bytes past the 63rd are counted but not stored, which is how finish_owner_name learns of them.
  for (size_t i = 0; i < count; ++i, ++p->value_length)
    if (p->value_length < owner_name_size - 1)
      buffer[p->value_length] = static_cast<char>(bytes[i]);
}

void finish_owner_name(pax_parser* p) {
  if (p->value_length == 0) return;
  char* buffer = owner_name_buffer(p);
  // A name of 64 bytes or more becomes empty instead of being cut, since a cut name could be
  // another user's. It still counts as given and so hides the header's name.
  buffer[p->value_length < owner_name_size ? p->value_length : 0] = '\0';
  if (p->keyword == pax_keyword::user_name)
    p->given->user_name = true;
  else
    p->given->group_name = true;
}

// The values only -p reads: one that is malformed is dropped, so that a
// run without -p reads the header as it always has.
void finish_restored_number(pax_parser* p) {
  entry_overrides& v = *p->given;
  uint64_t n = 0;
  if (p->keyword == pax_keyword::mtime) {
    entry_time time;
    // Parsed into a local, so a malformed mtime leaves one from an earlier record as it was.
    if (decimal_time(p->number, &time.seconds, &time.nanoseconds)) {
      v.mtime = true;
      v.mtime_value = time;
    }
  } else if (decimal_id(p->number, &n)) {
    if (p->keyword == pax_keyword::uid) {
      v.uid = true;
      v.uid_value = n;
    } else {
      v.gid = true;
      v.gid_value = n;
    }
  }
}

void finish_number(pax_parser* p) {
  if (p->value_length == 0) return;
  // These go first because a bad value in them is dropped, whereas below it fails the whole
  // header.
  if (p->keyword == pax_keyword::mtime || p->keyword == pax_keyword::uid ||
      p->keyword == pax_keyword::gid)
    return finish_restored_number(p);
  uint64_t n = 0;
  if (!decimal_count(p->number, &n)) return fail(p, "bad number");
  entry_overrides& v = *p->given;
  switch (p->keyword) {
    case pax_keyword::size:
      v.size = true;
      v.size_value = n;
      break;
    case pax_keyword::sparse_real_size:
      v.sparse = true;
      v.sparse_real_size = n;
      break;
    case pax_keyword::sparse_major:
      v.sparse_major = n;
      break;
    case pax_keyword::sparse_offset:
      // Held until its numbytes record comes, so it has to outlive start_record, which leaves it
      // alone.
      p->have_pending_offset = true;
      p->pending_offset = n;
      break;
    case pax_keyword::sparse_numbytes:
      if (v.sparse_refused) break;
      // Offset 0, numbytes 512, offset 4096, numbytes 100 make two segments. A numbytes with no
      // offset before it refuses the map, and clearing the flag afterwards catches two in a row.
      if (!p->have_pending_offset || !add_sparse_segment(p->map, p->pending_offset, n))
        return refuse_map(p);
      p->have_pending_offset = false;
      break;
    default:  // minor and numblocks: the map itself says all
      break;
  }
}

// One number of GNU.sparse.map has ended, at a comma or the value's end.
void end_map_number(pax_parser* p) {
  if (!add_sparse_number(&p->map_pairs, p->map, p->map_number.value)) return refuse_map(p);
  p->map_number = decimal_scan{};
}

void take_map_bytes(pax_parser* p, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count && !p->given->sparse_refused; ++i) {
    // For "0,512,4096,100" the three commas each end a number; the 100 has none after it and is
    // left to finish_map. The scan state is kept in the parser, so a number may be split between
    // pieces.
    const scan_step step = scan_decimal(&p->map_number, bytes[i], ',', digit_set::native);
    if (step == scan_step::end)
      end_map_number(p);
    else if (step == scan_step::bad)
      refuse_map(p);
  }
  // Counts bytes that a refusal left unread as well; finish_map uses it only to tell an empty
  // value.
  p->value_length += count;
}

void finish_map(pax_parser* p) {
  if (p->value_length == 0 || p->given->sparse_refused) return;
  // A value that ends in a comma, such as "0,512,", leaves a last number without digits.
  if (p->map_number.digits == 0) return refuse_map(p);
  end_map_number(p);
  if (!sparse_pairs_complete(p->map_pairs)) refuse_map(p);
}

void take_value_bytes(pax_parser* p, const unsigned char* bytes, size_t count) {
  if (is_name(p->keyword)) return take_name_bytes(p, bytes, count);
  if (p->keyword == pax_keyword::sparse_map) return take_map_bytes(p, bytes, count);
  if (is_owner_name(p->keyword)) return take_owner_name_bytes(p, bytes, count);
  // value_length stays 0 for an unused keyword, and finish_value passes it over too.
  if (p->keyword == pax_keyword::other) return;
  for (size_t i = 0; i < count; ++i) add_decimal_char(&p->number, static_cast<char>(bytes[i]));
  p->value_length += count;
}

void finish_value(pax_parser* p) {
  if (is_name(p->keyword))
    finish_name(p);
  else if (p->keyword == pax_keyword::sparse_map)
    finish_map(p);
  else if (is_owner_name(p->keyword))
    finish_owner_name(p);
  else if (p->keyword != pax_keyword::other)
    finish_number(p);
}

// record_used at zero is also the sign pax_finish reads as being between records.
void start_record(pax_parser* p) {
  p->phase = pax_phase::length;
  p->length = decimal_scan{};
  p->record_length = 0;
  p->record_used = 0;
  p->keyword_length = 0;
}

void start_value(pax_parser* p) {
  p->keyword = classify(*p);
  p->value_length = 0;
  p->number = decimal_reading{};
  p->map_number = decimal_scan{};
  p->map_pairs = sparse_pairs{};
  // One byte must remain for the newline. In "12 path=abc\n" the '=' is byte 8, so a value
  // follows; in "8 path=\n" it is byte 7 and the newline comes next; a LEN of 7 there leaves no
  // room and fails.
  p->phase = p->record_used + 1 > p->record_length ? pax_phase::failed
             : p->record_used + 1 == p->record_length ? pax_phase::newline
                                                      : pax_phase::value;
  // The phase alone would leave no problem text, and pax_finish would then report success.
  if (p->phase == pax_phase::failed) fail(p, "bad record length");
}

}  // namespace

void pax_begin(pax_parser* parser, char* path, size_t path_size, char* link, size_t link_size,
               sparse_map* map, entry_overrides* given) {
  *parser = pax_parser{};
  parser->path = path;
  parser->path_size = path_size;
  parser->link = link;
  parser->link_size = link_size;
  parser->map = map;
  parser->given = given;
}

// All progress is kept in *p, so a piece may end anywhere, even inside LEN or a keyword.
void pax_feed(pax_parser* p, const unsigned char* bytes, size_t count) {
  size_t i = 0;
  while (i < count && p->phase != pax_phase::failed) {
    const unsigned char c = bytes[i];
    switch (p->phase) {
      case pax_phase::length:
        ++i;
        ++p->record_used;
        switch (scan_decimal(&p->length, c, ' ', digit_set::native)) {
          case scan_step::digit:
            // Checked after each digit, so the value is stopped long before it could overflow 64
            // bits.
            if (p->length.value > longest_record) fail(p, "bad record length");
            break;
          case scan_step::end:
            p->record_length = p->length.value;
            p->phase = pax_phase::keyword;
            break;
          case scan_step::bad:
            fail(p, "bad record length");
            break;
        }
        break;
      case pax_phase::keyword:
        ++i;
        ++p->record_used;
        if (c == '=') {
          // Only the first '=' ends the keyword; later ones belong to the value.
          start_value(p);
        } else if (p->record_used >= p->record_length) {
          fail(p, "record without '='");
        } else {
          // Storing stops at 32 bytes but counting goes on, so that classify can see the keyword
          // was longer.
          if (p->keyword_length < sizeof p->keyword_text)
            p->keyword_text[p->keyword_length] = static_cast<char>(c);
          ++p->keyword_length;
        }
        break;
      case pax_phase::value: {
        // The value runs to the byte before the record's last.
        const uint64_t left = p->record_length - 1 - p->record_used;
        // At least 1, because start_value goes straight to the newline phase for an empty value.
        // In "12 path=abc\n" it is 12 - 1 - 8 = 3; if the piece holds only 2 of those bytes, the
        // phase stays and the next call takes the third.
        const size_t take = count - i < left ? count - i : static_cast<size_t>(left);
        take_value_bytes(p, bytes + i, take);
        i += take;
        p->record_used += take;
        if (p->phase != pax_phase::failed && p->record_used + 1 == p->record_length)
          p->phase = pax_phase::newline;
        break;
      }
      case pax_phase::newline:
        ++i;
        if (c != '\n') {
          fail(p, "record not ended by a newline");
          break;
        }
        finish_value(p);
        // finish_value can fail on a bad number, and start_record would wipe out that phase.
        if (p->phase != pax_phase::failed) start_record(p);
        break;
      case pax_phase::failed:
        break;
    }
  }
}

const char* pax_finish(pax_parser* p) {
  // Empty data is well formed. "12 path=abc" without its newline leaves record_used at 11 and is
  // reported.
  if (p->phase != pax_phase::failed && p->record_used != 0) fail(p, "record cut short");
  return p->problem;
}
