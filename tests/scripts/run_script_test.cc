// scripts/run's lock on var/: while one run holds it, a second refuses before it touches
// anything. The script runs from a copy in a tree of its own, which holds nothing else:
// refusing is the first thing it does, and past the lock it finds nothing to build or
// start, so the test never builds, starts MariaDB or disturbs the repository's var/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace ludora::testing {
namespace {

namespace fs = std::filesystem;

// The names in folder dir.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(RunScriptTest, SecondRunRefusesWhileOneHoldsTheLock) {
  TempDir tree, output;
  fs::create_directories(tree.File("scripts"));
  fs::create_directories(tree.File("var"));
  fs::copy_file(SourceDir() + "/scripts/run", tree.File("scripts/run"));
  const std::string lock_file = tree.File("var/run.lock");

  // This process plays the first run: it holds the lock, its pid written in the file.
  int lock = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string holder = std::to_string(getpid());
  ASSERT_EQ(write(lock, (holder + "\n").data(), holder.size() + 1),
            static_cast<ssize_t>(holder.size() + 1));

  std::string err;
  EXPECT_EQ(RunToEnd(tree.File("scripts/run"), {}, output.Path(), nullptr, &err), 1) << err;
  EXPECT_NE(err.find("(pid " + holder + ") holds var/run.lock"), std::string::npos) << err;
  EXPECT_EQ(Names(tree.File("var")), std::set<std::string>{"run.lock"});
  EXPECT_EQ(Names(tree.Path()), (std::set<std::string>{"scripts", "var"}));
  EXPECT_EQ(ReadFile(lock_file), holder + "\n");

  // Once the lock is free, the next run takes it and writes its own pid; it then stops
  // at the first step this tree lacks.
  close(lock);
  EXPECT_NE(RunToEnd(tree.File("scripts/run"), {}, output.Path(), nullptr, &err), 0);
  EXPECT_EQ(err.find("holds var/run.lock"), std::string::npos) << err;
  std::string written = ReadFile(lock_file);
  EXPECT_FALSE(written.empty());
  EXPECT_NE(written, holder + "\n");
}

}  // namespace
}  // namespace ludora::testing
