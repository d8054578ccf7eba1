// A neighbour who owns the extraction directory exchanges two of the run's
// own names (renameat2 with RENAME_EXCHANGE) the moment the second exists:
// `secret` (0700, root's, with a file inside) and `pub` (0777, 65534's)
// right after vext makes `pub`, and two devices after the second is made.
// However the two interleave, what the run sets for one name never lands
// on the other object: the directory holding the file stays 0700 and, with
// -p, root's; the 1:3 device stays 0600 and root's. The neighbour is a
// child process, bounded in rounds and time, and killed once the run is
// over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

const int groups = 3000;
const long max_rounds = 200000000;
const time_t max_seconds = 60;

std::string group_dir(int k) { return "g" + std::to_string(k); }

// A header for `e` owned by `uid`, as raw records.
std::string owned(const tar_entry& e, unsigned uid, unsigned major = 0, unsigned minor = 0) {
  std::string header = tar_header(e);
  char field[8];
  snprintf(field, sizeof field, "%07o", uid);
  set_field(&header, 108, std::string(field, 8));
  set_field(&header, 116, std::string(field, 8));
  if (e.typeflag == '3') {
    snprintf(field, sizeof field, "%07o", major);
    set_field(&header, 329, std::string(field, 8));
    snprintf(field, sizeof field, "%07o", minor);
    set_field(&header, 337, std::string(field, 8));
  }
  set_checksum(&header);
  return header + (e.data.empty() ? "" : data_records(e.data));
}

std::string directories_archive() {
  std::string tar;
  for (int k = 0; k < groups; ++k) {
    const std::string g = group_dir(k) + "/";
    tar += owned(make_entry('5', g + "secret/", "", 0700), 0);
    tar += owned(make_entry('0', g + "secret/key", "key\n", 0600), 0);
    tar += owned(make_entry('5', g + "pub/", "", 0777), 65534);
  }
  return gzip_member(tar + zero_record() + zero_record());
}

std::string devices_archive() {
  std::string tar;
  for (int k = 0; k < groups; ++k) {
    const std::string g = group_dir(k) + "/";
    tar += owned(make_entry('3', g + "first", "", 0600), 0, 1, 3);
    tar += owned(make_entry('3', g + "second", "", 0666), 65534, 1, 5);
  }
  return gzip_member(tar + zero_record() + zero_record());
}

// In each group in turn, exchanges `first` and `second` once `second`
// exists, until killed or out of rounds or time.
pid_t start_neighbour(const std::string& work, const char* first, const char* second) {
  const pid_t child = fork();
  if (child != 0) return child;
  const time_t end = time(nullptr) + max_seconds;
  long round = 0;
  for (int k = 0; k < groups; ++k) {
    const std::string a = work + "/" + group_dir(k) + "/" + first;
    const std::string b = work + "/" + group_dir(k) + "/" + second;
    struct stat info;
    while (lstat(b.c_str(), &info) != 0) {
      if (++round > max_rounds || (round % 1024 == 0 && time(nullptr) > end)) _exit(0);
    }
    syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  _exit(0);
}

struct race_case {
  std::vector<std::string> args;
  extraction_threads threads;
};

std::vector<race_case> cases(bool preserve_only) {
  std::vector<race_case> all;
  for (const char* option : {"", "-l", "-p", "-lp"}) {
    const std::string text = option;
    if (preserve_only && text.find('p') == std::string::npos) continue;
    for (extraction_threads threads : {extraction_threads::one, extraction_threads::two})
      all.push_back({text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text},
                     threads});
  }
  return all;
}

// The lines that say an exchange was caught, for the log.
int caught(const std::string& err) {
  int count = 0;
  for (size_t at = err.find("cannot change"); at != std::string::npos;
       at = err.find("cannot change", at + 1))
    ++count;
  return count;
}

std::string label_of(const race_case& c) {
  return (c.args.empty() ? std::string("no option") : c.args[0]) +
         (c.threads == extraction_threads::one ? ", one thread" : ", two threads");
}

cli_result run_raced(const race_case& c, const std::string& archive, const std::string& work,
                     const char* first, const char* second) {
  const pid_t neighbour = start_neighbour(work, first, second);
  forced_run run;
  run.args = c.args;
  run.input = archive;
  run.cwd = work;
  run.threads = c.threads;
  const cli_result r = run_forced(run);
  if (neighbour > 0) {
    kill(neighbour, SIGKILL);
    waitpid(neighbour, nullptr, 0);
  }
  return r;
}

TEST(ExchangedNames, ADirectoryModeAndOwnerLandOnlyOnTheDirectoryMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the archive's owners and 0777 as given";
  const std::string archive = directories_archive();
  for (const race_case& c : cases(false)) {
    const std::string label = label_of(c);
    const bool preserve = c.args.size() == 1 && c.args[0].find('p') != std::string::npos;
    temp_dir root;
    const std::string work = root / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const cli_result r = run_raced(c, archive, work, "secret", "pub");
    EXPECT_EQ(r.status, 0) << label << "\n" << r.err.substr(0, 500);
    int wrong = 0;
    for (int k = 0; k < groups; ++k) {
      for (const char* name : {"secret", "pub"}) {
        const std::string dir = work + "/" + group_dir(k) + "/" + name;
        struct stat info, key;
        if (stat(dir.c_str(), &info) != 0 || stat((dir + "/key").c_str(), &key) != 0) continue;
        if ((info.st_mode & 07777) != 0700 || (preserve && info.st_uid != 0)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << label << ": directories holding the file opened up or given away";
    printf("%s: %d lines of changes refused\n", label.c_str(), caught(r.err));
  }
}

TEST(ExchangedNames, ADeviceModeAndOwnerLandOnlyOnTheNodeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: devices";
  const std::string archive = devices_archive();
  for (const race_case& c : cases(true)) {
    const std::string label = label_of(c);
    temp_dir root;
    const std::string work = root / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const cli_result r = run_raced(c, archive, work, "first", "second");
    if (r.err.find("cannot create special file") != std::string::npos)
      GTEST_SKIP() << "no devices can be made here";
    EXPECT_EQ(r.status, 0) << label << "\n" << r.err.substr(0, 500);
    int wrong = 0;
    for (int k = 0; k < groups; ++k) {
      for (const char* name : {"first", "second"}) {
        const std::string node = work + "/" + group_dir(k) + "/" + name;
        struct stat info;
        if (lstat(node.c_str(), &info) != 0 || info.st_rdev != makedev(1, 3)) continue;
        if ((info.st_mode & 07777) != 0600 || info.st_uid != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << label << ": the 1:3 node opened up or given away";
    printf("%s: %d lines of changes refused\n", label.c_str(), caught(r.err));
  }
}

}  // namespace
