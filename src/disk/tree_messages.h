// The lines extraction prints about what could not be made or changed on
// disk, and which failures end the run. One home for each text, so that
// units that do not use the output tree need not include it.
#ifndef VEXT_DISK_TREE_MESSAGES_H_
#define VEXT_DISK_TREE_MESSAGES_H_

#include "run_output.h"

// True for an errno that says the machine failed, not the entry: no space
// or inodes left, no descriptors or memory, a read-only file system, an I/O
// error. A file or directory that cannot be made for such a cause ends the
// run, with the reason; any other cause is the entry's alone.
bool is_machine_failure(int error);

// Each line is about the first `length` bytes of `path` where it takes a
// length. "cannot create directory" gives the reason when `error` (the
// creation's errno, or 0 for none) is a machine failure; it and "write
// error" return false, for the caller to pass up. The others are not
// fatal and leave the status as it is.
bool report_cannot_create_dir(const run_output& output, const char* path, int length,
                              int error);
void report_mode_unchanged(const run_output& output, const char* path, int length,
                           unsigned permissions);
void report_time_unchanged(const run_output& output, const char* path, int length);
void report_owner_unchanged(const run_output& output, const char* path, unsigned long uid,
                            unsigned long gid);
bool report_write_error(const run_output& output, const char* path);
// -p: the entry would pass through a symbolic link the run made.
void report_through_made_link(const run_output& output, const char* path);

#endif  // VEXT_DISK_TREE_MESSAGES_H_
