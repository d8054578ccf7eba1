// What the directory side holds back, seen while the run is still going
// and after it: a directory whose mode is held back stands owner-only
// while it is filled, and links that stood before the run are never taken
// for the run's own, however many links the run makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

// Runs the binary in `cwd` with `args`, its standard input the returned
// pipe's writing end, which the caller writes and closes.
pid_t start_piped(const std::string& cwd, const std::vector<std::string>& args, int* to_run) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vext"));
    if (cli_adds_no_translation()) argv.push_back(const_cast<char*>("-n"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(vext_binary().c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[0]);
  *to_run = pipe_fds[1];
  return child;
}

bool write_all(int fd, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Waits up to ten seconds for `path` to exist.
bool appears(const std::string& path) {
  for (int i = 0; i < 10000; ++i) {
    if (path_exists(path)) return true;
    usleep(1000);
  }
  return false;
}

TEST(HeldBackDirectory, StandsOwnerOnlyWhileItIsFilled) {
  // Stored, not compressed: the first part reaches the run whole while the
  // rest is held back in the pipe.
  const std::string first = tar_archive(
      {make_entry('5', "priv/", "", 0500), make_entry('0', "priv/secret", "secret\n", 0600),
       make_entry('5', "priv/open/", "", 0555), make_entry('0', "priv/open/f", "f\n", 0644)},
      0);
  const std::string rest = tar_archive({make_entry('0', "later", "x\n", 0644)});
  for (const char* option : {"", "-p"}) {
    temp_dir work;
    std::vector<std::string> args;
    if (option[0] != '\0') args.push_back(option);
    int to_run = -1;
    const pid_t run = start_piped(work.path(), args, &to_run);
    ASSERT_GT(run, 0);
    ASSERT_TRUE(write_all(to_run, first)) << option;
    ASSERT_TRUE(appears(work / "priv/open/f")) << option;
    EXPECT_EQ(file_mode(work / "priv"), 0700) << option << ": while the run is inside";
    EXPECT_EQ(file_mode(work / "priv/open"), 0700) << option << ": while the run is inside";
    ASSERT_TRUE(write_all(to_run, rest)) << option;
    close(to_run);
    int status = -1;
    waitpid(run, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option;
    EXPECT_EQ(file_mode(work / "priv"), 0500) << option;
    EXPECT_EQ(file_mode(work / "priv/open"), 0555) << option;
    EXPECT_EQ(read_file(work / "priv/secret"), "secret\n") << option;
  }
}

// 50,000 links of the run's set about half the bits a link is known by;
// two links that stood before are still followed.
TEST(StoodLinks, AreNotTakenForTheRunsOwnAfterManyLinks) {
  std::vector<tar_entry> entries;
  entries.push_back(make_entry('5', "made/", "", 0755));
  for (int i = 0; i < 50000; ++i)
    entries.push_back(make_entry('2', "made/" + std::to_string(i), "", 0777, "target"));
  for (int i = 0; i < 200; ++i) {
    entries.push_back(make_entry('0', "lib/a" + std::to_string(i) + "/f", "l\n", 0644));
    entries.push_back(make_entry('0', "pre/b" + std::to_string(i) + "/f", "p\n", 0644));
  }
  const std::string archive = gzip_member(tar_archive(entries));
  for (extraction_threads threads : {extraction_threads::one, extraction_threads::two}) {
    const std::string label = threads == extraction_threads::one ? "one thread" : "two threads";
    temp_dir work;
    ASSERT_EQ(shell("cd '" + work.path() +
                    "' && mkdir -p usr/lib real && ln -s usr/lib lib && ln -s real pre"),
              0);
    // Older than anything the run makes, by the file system's coarse clock.
    usleep(50000);
    forced_run run;
    run.args = {"-p"};
    run.input = archive;
    run.cwd = work.path();
    run.threads = threads;
    const cli_result r = run_forced(run);
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.err.substr(0, 300), "") << label;
    int made = 0;
    for (int i = 0; i < 200; ++i) {
      made += path_exists(work / ("usr/lib/a" + std::to_string(i) + "/f"));
      made += path_exists(work / ("real/b" + std::to_string(i) + "/f"));
    }
    EXPECT_EQ(made, 400) << label;
  }
}

}  // namespace
