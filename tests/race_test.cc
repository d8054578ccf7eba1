// A neighbour who can write the extraction directory races vext at a
// file's name: it puts a hard link to a file from outside there, then
// renames a file of its own over it, again and again, so that what vext
// finds at the name may be the outside file, its other link just gone.
// However the two interleave, the outside file keeps its content and mode.
// The attacker is a child process, bounded in rounds and time, and killed
// once the run is over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/forced_run.h"
#include "support/gzip_builder.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace {

const long max_rounds = 20000000;
const time_t max_seconds = 60;

// Links `victim` in at `name`, then replaces it with a file of its own,
// until killed or out of rounds or time.
pid_t start_attacker(const std::string& victim, const std::string& name) {
  const std::string link_name = name + ".link";
  const std::string own_name = name + ".own";
  const pid_t child = fork();
  if (child != 0) return child;
  const time_t end = time(nullptr) + max_seconds;
  for (long round = 0; round < max_rounds && (round % 1024 != 0 || time(nullptr) < end);
       ++round) {
    if (link(victim.c_str(), link_name.c_str()) == 0) rename(link_name.c_str(), name.c_str());
    const int fd = open(own_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    rename(own_name.c_str(), name.c_str());
  }
  _exit(0);
}

TEST(RacedName, AFileOutsideLinkedInAtTheNameIsNeverWrittenOrChmodded) {
  std::vector<tar_entry> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back(make_entry('0', "f", "archive data\n", 0777));
  const std::string archive = gzip_member(tar_archive(entries));
  for (bool local : {false, true}) {
    for (extraction_threads threads : {extraction_threads::one, extraction_threads::two}) {
      const std::string label = std::string(local ? "-l" : "no -l") +
                                (threads == extraction_threads::one ? ", one thread" : ", two threads");
      temp_dir root;
      const std::string work = root / "work";
      const std::string victim = root / "victim";
      ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
      write_file(victim, "outside\n");
      ASSERT_EQ(chmod(victim.c_str(), 0640), 0);

      const pid_t attacker = start_attacker(victim, work + "/f");
      ASSERT_GT(attacker, 0);
      forced_run run;
      if (local) run.args = {"-l"};
      run.input = archive;
      run.cwd = work;
      run.threads = threads;
      const cli_result r = run_forced(run);
      kill(attacker, SIGKILL);
      waitpid(attacker, nullptr, 0);

      EXPECT_EQ(r.status, 0) << label << "\n" << r.err.substr(0, 500);
      EXPECT_EQ(read_file(victim), "outside\n") << label;
      EXPECT_EQ(file_mode(victim), 0640) << label;
    }
  }
}

}  // namespace
