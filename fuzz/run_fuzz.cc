// The whole program, run in-process on an input held in memory: the long
// listing (-tv), decompress-only mode (-c) and extraction under -l (with
// -v, so that the names and the summary are written as well).
//
// Extraction happens in a directory nested a few levels inside a private
// one; after each input every level must still hold only the next, and the
// extraction directory only regular files and directories, so a path that
// climbs out is caught. Every run must end with status 0 or 1 and with the
// standard error that the status implies, and leave no descriptor open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "main/run.h"

namespace {

struct fuzz_dirs {
  std::vector<std::string> levels;  // the private directory and its nested children
  std::string work;                 // the innermost: where -l extracts
};

fuzz_dirs* dirs = nullptr;

int lowest_free_fd() {
  int fd = open("/dev/null", O_RDONLY);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  return fd;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  FUZZ_CHECK(handle != nullptr);
  while (dirent* item = readdir(handle)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(handle);
  return names;
}

// Checks that `dir` holds only regular files and directories, then empties
// it.
void check_and_remove_contents(const std::string& dir) {
  chmod(dir.c_str(), 0700);
  for (const std::string& name : names_in(dir)) {
    std::string path = dir + "/" + name;
    struct stat info;
    FUZZ_CHECK(lstat(path.c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    if (S_ISDIR(info.st_mode)) {
      check_and_remove_contents(path);
      FUZZ_CHECK(rmdir(path.c_str()) == 0);
    } else {
      FUZZ_CHECK(unlink(path.c_str()) == 0);
    }
  }
}

void remove_private_dirs() {
  if (dirs == nullptr) return;
  check_and_remove_contents(dirs->levels.front());
  rmdir(dirs->levels.front().c_str());
}

struct run_result {
  int status;
  std::string err;
};

run_result run(const uint8_t* data, size_t size, const char* options) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(in != nullptr);
  FILE* out = fopen("/dev/null", "w");
  FUZZ_CHECK(out != nullptr);
  char* err_text = nullptr;
  size_t err_size = 0;
  FILE* err = open_memstream(&err_text, &err_size);
  FUZZ_CHECK(err != nullptr);

  char name[] = "vext";
  std::string option_text = options;
  char* argv[] = {name, &option_text[0], nullptr};
  run_result result;
  result.status = run_vext(2, argv, in, out, err);
  fclose(err);
  result.err.assign(err_text, err_size);
  free(err_text);
  fclose(out);
  fclose(in);
  return result;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* const checksum_first_lines[] = {"vext: not a tar archive\n",
                                           "vext: archive corrupted\n"};

// Exactly the two lines of a checksum failure.
bool is_checksum_failure(const std::string& text) {
  for (const char* first : checksum_first_lines) {
    if (text.compare(0, strlen(first), first) != 0) continue;
    std::string line = text.substr(strlen(first));
    unsigned long computed = 0, stored = 0;
    if (sscanf(line.c_str(), "check sum %lu != %lu\n", &computed, &stored) != 2) continue;
    char formatted[64];
    snprintf(formatted, sizeof formatted, "check sum %lu != %lu\n", computed, stored);
    if (line == formatted && computed != stored && computed <= 0x1FFFFF && stored <= 0x1FFFFF)
      return true;
  }
  return false;
}

bool ends_with_checksum_failure(const std::string& err) {
  for (const char* first : checksum_first_lines) {
    size_t at = err.rfind(first);
    if (at != std::string::npos && is_checksum_failure(err.substr(at))) return true;
  }
  return false;
}

bool is_summary_line(const std::string& err) {
  unsigned long files = 0, blocks = 0;
  if (sscanf(err.c_str(), "%lu file", &files) != 1) return false;
  size_t comma = err.find(", ");
  if (comma == std::string::npos || sscanf(err.c_str() + comma, ", %lu block", &blocks) != 1)
    return false;
  char formatted[96];
  snprintf(formatted, sizeof formatted, "%lu file%s, %lu block%s\n", files,
           files == 1 ? "" : "s", blocks, blocks == 1 ? "" : "s");
  return err == formatted && files > 0 && blocks >= files;
}

// A member whose trailer does not match its data.
bool is_trailer_failure(const std::string& err) {
  return err == "vext: crc error\n" || err == "vext: length error\n";
}

// The warnings a listing gives about records it cannot use (a malformed
// pax header, a name too long, a sparse map refused) come first; the text
// after the last of them. The names in them may hold newlines, so they are
// found by their ends.
std::string after_record_warnings(const std::string& err) {
  const char* const ends[] = {", not used\n", ", entry skipped\n", ", data skipped\n"};
  size_t cut = 0;
  for (const char* end : ends) {
    size_t at = err.rfind(end);
    if (at != std::string::npos && at + strlen(end) > cut) cut = at + strlen(end);
  }
  if (cut > 0) FUZZ_CHECK(err.compare(0, 15, "vext: warning: ") == 0);
  return err.substr(cut);
}

void check_listing(const uint8_t* data, size_t size) {
  run_result r = run(data, size, "-tv");
  const std::string err = after_record_warnings(r.err);
  if (r.status == 0) {
    // A listing reports nothing else per entry on standard error.
    FUZZ_CHECK(err.empty() || err == "vext: warning: empty archive\n" || is_summary_line(err));
  } else {
    FUZZ_CHECK(r.status == 1);
    FUZZ_CHECK(err == "vext: unexpected EOF\n" || is_checksum_failure(err) ||
               is_trailer_failure(err) ||
               ends_with(err, ": corrupt header: size out of range\n"));
  }
}

void check_decompress(const uint8_t* data, size_t size) {
  run_result r = run(data, size, "-c");
  if (r.status == 0) {
    FUZZ_CHECK(r.err.empty());
  } else {
    FUZZ_CHECK(r.status == 1);
    FUZZ_CHECK(r.err == "vext: not a gzip file\n" || r.err == "vext: read error\n" ||
               is_trailer_failure(r.err));
  }
}

void check_local_extraction(const uint8_t* data, size_t size) {
  run_result r = run(data, size, "-lv");
  FUZZ_CHECK(r.status == 0 || r.status == 1);
  if (r.status == 1)
    FUZZ_CHECK(ends_with(r.err, ": unexpected EOF\n") || ends_with_checksum_failure(r.err) ||
               ends_with(r.err, ": crc error\n") || ends_with(r.err, ": length error\n") ||
               ends_with(r.err, ": write error\n") ||
               ends_with(r.err, ": cannot create directory\n") ||
               ends_with(r.err, ": corrupt header: size out of range\n"));
  for (size_t i = 0; i + 1 < dirs->levels.size(); ++i) {
    std::vector<std::string> names = names_in(dirs->levels[i]);
    FUZZ_CHECK(names.size() == 1);
    FUZZ_CHECK(dirs->levels[i] + "/" + names[0] == dirs->levels[i + 1]);
  }
  // An entry named "." may have changed the extraction directory's mode.
  check_and_remove_contents(dirs->work);
  FUZZ_CHECK(chmod(dirs->work.c_str(), 0755) == 0);
}

// Made at the first input rather than in LLVMFuzzerInitialize: with -jobs
// the parent process only spawns the workers and writes their logs to its
// current directory, which must stay where it was.
void make_private_dirs() {
  struct stat info;
  std::string base = stat("/dev/shm", &info) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/vext-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  dirs = new fuzz_dirs;
  dirs->levels.push_back(pattern);
  for (const char* level : {"a", "b", "c", "work"}) {
    std::string path = dirs->levels.back() + "/" + level;
    FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0);
    dirs->levels.push_back(path);
  }
  dirs->work = dirs->levels.back();
  FUZZ_CHECK(chdir(dirs->work.c_str()) == 0);
  atexit(remove_private_dirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; the empty input is a unit test's.
  if (size == 0) return 0;
  if (dirs == nullptr) make_private_dirs();
  // libFuzzer's own descriptors come and go between inputs, not during one.
  const int free_fd_before = lowest_free_fd();
  check_listing(data, size);
  check_decompress(data, size);
  check_local_extraction(data, size);
  FUZZ_CHECK(lowest_free_fd() == free_fd_before);
  return 0;
}
