// The whole program under -lp, on archives of nested directories, files,
// symbolic links and hard links that the input describes, on one thread
// or two: no symbolic link the run leaves may lead outside the extraction
// directory, and nothing may appear outside it.
//
// A link is resolved here as the kernel resolves it, one component at a
// time from the link's own directory, ".." to the physical parent, each
// link met spliced in, and more strictly: a component that does not exist,
// or is not a directory, is walked through as if it were a directory made
// later, so a link that dangles today must not lead out once its missing
// directories exist either. A resolution that meets too many links leads
// nowhere, as the kernel's does.
//
// Input: byte 0 picks the thread path; then each entry takes one byte of
// type and lengths, then the path's and the target's components, two to a
// byte, from a small alphabet in which ".", ".." and empty components
// are frequent, so that chains like "a -> .", "b -> a/a/../.." are found.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "main/run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"

namespace {

struct fuzz_dirs {
  std::vector<std::string> levels;  // the private directory and its nested children
  std::string work;                 // the innermost: where the run extracts
};

fuzz_dirs* dirs = nullptr;

const char* const alphabet[16] = {"a", "b", "c", "d", ".", "..", "", "a",
                                  "..", "b", ".", "..", "e", "a", "..", "b"};

// The components are read two to a byte, low nibble first.
struct byte_reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  int nibble = -1;  // the high half of the last byte, still unread

  bool more() const { return at < size || nibble >= 0; }
  uint8_t byte() {
    nibble = -1;
    return at < size ? data[at++] : 0;
  }
  const char* component() {
    if (nibble >= 0) {
      const int value = nibble;
      nibble = -1;
      return alphabet[value];
    }
    const uint8_t b = byte();
    nibble = b >> 4;
    return alphabet[b & 15];
  }
};

std::string components(byte_reader* in, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += in->component();
  }
  return text;
}

// The archive the input describes; at most 24 entries.
std::string archive_of(byte_reader* in) {
  std::vector<tar_entry> entries;
  while (in->more() && entries.size() < 24) {
    const uint8_t b = in->byte();
    const int path_length = 1 + ((b >> 2) & 3);
    const int target_length = (b >> 4) & 15;
    std::string path = components(in, path_length);
    switch (b & 3) {
      case 0:
        entries.push_back(make_entry('5', path, "", 0755));
        break;
      case 1:
        entries.push_back(tar_file(path, "x"));
        break;
      default: {
        // An empty first component makes it absolute.
        const std::string target = components(in, target_length);
        entries.push_back(make_entry((b & 3) == 2 ? '2' : '1', path, "", 0777, target));
        break;
      }
    }
  }
  gzip_member_options stored;
  stored.level = 0;
  return gzip_member(tar_archive(entries), stored);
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

std::string below_work(const std::vector<std::string>& at) {
  std::string path = dirs->work;
  for (const std::string& name : at) path += "/" + name;
  return path;
}

void split_onto(const std::string& text, std::vector<std::string>* pending) {
  // Pushed in reverse: the back of `pending` is the next component.
  size_t end = text.size();
  for (;;) {
    const size_t slash = end == 0 ? std::string::npos : text.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    pending->push_back(text.substr(begin, end - begin));
    if (slash == std::string::npos) return;
    end = slash;
  }
}

// True when the link text `target`, resolved from the directory `at`
// (names below the work directory), leads outside the work directory.
bool leads_outside(std::vector<std::string> at, const std::string& target) {
  if (!target.empty() && target[0] == '/') return true;
  std::vector<std::string> pending;
  split_onto(target, &pending);
  int links_left = 40;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return true;
      at.pop_back();
      continue;
    }
    const std::string path = below_work(at) + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (--links_left < 0) return false;
      char text[4096];
      const ssize_t length = readlink(path.c_str(), text, sizeof text);
      FUZZ_CHECK(length >= 0 && length < static_cast<ssize_t>(sizeof text));
      if (length > 0 && text[0] == '/') return true;
      split_onto(std::string(text, static_cast<size_t>(length)), &pending);
      continue;
    }
    at.push_back(name);
  }
  return false;
}

// Checks every symbolic link below the work directory's `at`, then
// empties it.
void check_and_remove_contents(const std::vector<std::string>& at) {
  const std::string dir = below_work(at);
  chmod(dir.c_str(), 0700);
  for (const std::string& name : names_in(dir)) {
    const std::string path = dir + "/" + name;
    struct stat info;
    FUZZ_CHECK(lstat(path.c_str(), &info) == 0);
    if (S_ISLNK(info.st_mode)) {
      char text[4096];
      const ssize_t length = readlink(path.c_str(), text, sizeof text);
      FUZZ_CHECK(length >= 0 && length < static_cast<ssize_t>(sizeof text));
      const std::string target(text, static_cast<size_t>(length));
      if (leads_outside(at, target)) {
        fprintf(stderr, "%s -> %s leads outside\n", path.c_str(), target.c_str());
        FUZZ_CHECK(!"a link the run left leads outside");
      }
    }
    if (S_ISDIR(info.st_mode)) {
      std::vector<std::string> inner = at;
      inner.push_back(name);
      check_and_remove_contents(inner);
      FUZZ_CHECK(rmdir(path.c_str()) == 0);
    } else {
      FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
      FUZZ_CHECK(unlink(path.c_str()) == 0);
    }
  }
}

void remove_private_dirs() {
  if (dirs == nullptr) return;
  check_and_remove_contents({});
  for (size_t i = dirs->levels.size(); i-- > 0;) rmdir(dirs->levels[i].c_str());
}

int lowest_free_fd() {
  int fd = open("/dev/null", O_RDONLY);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  return fd;
}

int run(const std::string& input, extraction_threads threads) {
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  FUZZ_CHECK(in != nullptr);
  FILE* out = fopen("/dev/null", "w");
  FUZZ_CHECK(out != nullptr);
  FILE* err = fopen("/dev/null", "w");
  FUZZ_CHECK(err != nullptr);
  char name[] = "vext";
  char option[] = "-lp";
  char* argv[] = {name, option, nullptr};
  const int status = run_vext(2, argv, in, out, err, threads);
  fclose(err);
  fclose(out);
  fclose(in);
  return status;
}

// Made at the first input rather than in LLVMFuzzerInitialize: with -jobs
// the parent process only spawns the workers and writes their logs to its
// current directory, which must stay where it was.
void make_private_dirs() {
  struct stat info;
  std::string base = stat("/dev/shm", &info) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/vext-links-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
  dirs = new fuzz_dirs;
  dirs->levels.push_back(pattern);
  // Names that the alphabet also has, so that a link that climbs out and
  // comes back in is no less outside.
  for (const char* level : {"a", "b", "work"}) {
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
  if (size < 2) return 0;
  if (dirs == nullptr) make_private_dirs();
  const int free_fd_before = lowest_free_fd();
  byte_reader in{data + 1, size - 1};
  const extraction_threads threads =
      data[0] & 1 ? extraction_threads::two : extraction_threads::one;
  const int status = run(archive_of(&in), threads);
  FUZZ_CHECK(status == 0 || status == 1);
  for (size_t i = 0; i + 1 < dirs->levels.size(); ++i) {
    std::vector<std::string> names = names_in(dirs->levels[i]);
    FUZZ_CHECK(names.size() == 1);
    FUZZ_CHECK(dirs->levels[i] + "/" + names[0] == dirs->levels[i + 1]);
  }
  check_and_remove_contents({});
  FUZZ_CHECK(chmod(dirs->work.c_str(), 0755) == 0);
  FUZZ_CHECK(lowest_free_fd() == free_fd_before);
  return 0;
}
