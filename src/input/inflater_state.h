// The state of a raw deflate decoder (inflater.h), apart from its
// functions, so that each back end (inflater_isal.h) works on it without
// including the interface that calls the back ends.
#ifndef VEXT_INPUT_INFLATER_STATE_H_
#define VEXT_INPUT_INFLATER_STATE_H_

#include <zlib.h>

struct inflate_state;  // ISA-L's

enum class inflater_kind { zlib, isal };

// The cursor works as zlib's: next_in/avail_in describe the unread input,
// next_out/avail_out the room for output.
struct inflater {
  unsigned char* next_in;
  unsigned avail_in;
  unsigned char* next_out;
  unsigned avail_out;

  inflater_kind kind;
  z_stream zlib;
  inflate_state* isal;
  bool fault_needs_room;  // the latest fault was met only with room for output
};

// Room a decoder may write into in front of next_in when it gives back
// input it had read past the end of the deflate data.
enum : unsigned { inflater_give_back_room = 8 };

#endif  // VEXT_INPUT_INFLATER_STATE_H_
