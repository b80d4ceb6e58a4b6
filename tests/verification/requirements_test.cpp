/*
 * Tests Requirements in two parts. The first checks which IDs a run reports: IDs declared before
 * the first BeginRun carry into every run, later ones only into the current run, and step
 * declarations accumulate a time span and a step count. The second checks how WriteFile merges
 * this simulation's entry into a shared JSON file, writing through a temporary file under a lock
 * file in a fresh directory made by the fixture. These file tests check that failures return text
 * and keep the old file, that planted symbolic links are not followed, that permissions are kept,
 * and that concurrent writers lose nothing.
 */
#include "verification/requirements.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KestravaBase {
namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the text byte for byte, and the temporary stream is flushed and closed at
  // the end of the statement.
  std::ofstream(path, std::ios::binary) << text;
}

// access follows symbolic links, so a link whose target does not exist reads as not existing.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // Sorting makes the comparisons independent of readdir order.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // lstat reports a link itself rather than its target; if it fails, a test failure is recorded
  // and the zeroed mode is returned.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

// The file's reader: the JSON library's parse without exceptions (the run
// hands in its parse of outside text).
json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

class RequirementsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so pattern holds the new directory's path afterwards.
    char pattern[] = "/tmp/kestrava-requirements-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/requirements.json";
  }
  // The path is quoted for the shell, and the whole tree is removed after each test.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  std::string path_;
};

TEST(RequirementsTest, WholeRunAndStepDeclarationsAcrossRuns) {
  Requirements requirements;
  requirements.Declare("R1", false, 0);  // before the first run: every run
  requirements.BeginRun();
  // Two step declarations of the same ID widen its span to 0.5..1.5 and count 2 steps.
  requirements.Declare("R2", true, 0.5);
  requirements.Declare("R2", true, 1.5);
  requirements.Declare("R3", false, 2);  // during a run: this run only
  EXPECT_EQ(requirements.ToJson(), json::parse(R"({
      "R1": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true},
      "R2": {"from_s": 0.5, "steps": 2, "to_s": 1.5, "whole_run": false},
      "R3": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true}})"));
  // The step count must be written as an integer, not as a floating value.
  EXPECT_TRUE(requirements.ToJson()["R2"]["steps"].is_number_integer());

  // The new run keeps only the ID declared before the first run.
  requirements.BeginRun();
  EXPECT_EQ(requirements.ToJson(), json::parse(R"({
      "R1": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true}})"));
}

TEST(RequirementsTest, DeclarationsOfTheFirstRunDoNotEnterTheBaseline) {
  Requirements requirements;
  requirements.BeginRun();
  requirements.Declare("init", false, 0);  // as from the first run's init callback
  EXPECT_EQ(requirements.Current().size(), 1u);
  requirements.BeginRun();
  // A declaration made after the first BeginRun is not carried into later runs.
  EXPECT_TRUE(requirements.Current().empty());
}

TEST(RequirementsTest, EmptyIdIsRefusedAndChangesNothing) {
  Requirements requirements;
  try {
    requirements.Declare("", false, 0);
    FAIL() << "no refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "a requirement needs an ID");
  }
  // The refused ID leaves no entry.
  EXPECT_TRUE(requirements.Current().empty());
  EXPECT_EQ(requirements.ToJson(), json::object());
}

// Top-level keys are simulation names, requirement keys are sorted, indentation is two spaces, and
// the time string is written exactly as passed.
TEST_F(RequirementsFileTest, WritesSortedPrettyJsonWithAFinalNewline) {
  Requirements requirements;
  requirements.Declare("Zürich-1", false, 0);
  requirements.Declare("A", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "05-03-2026 14:07:09", true, Parse), "");
  EXPECT_EQ(ReadText(path_),
            "{\n"
            "  \"sim\": {\n"
            "    \"passed\": true,\n"
            "    \"requirements\": {\n"
            "      \"A\": {\n"
            "        \"from_s\": null,\n"
            "        \"steps\": 0,\n"
            "        \"to_s\": null,\n"
            "        \"whole_run\": true\n"
            "      },\n"
            "      \"Zürich-1\": {\n"
            "        \"from_s\": null,\n"
            "        \"steps\": 0,\n"
            "        \"to_s\": null,\n"
            "        \"whole_run\": true\n"
            "      }\n"
            "    },\n"
            "    \"time\": \"05-03-2026 14:07:09\"\n"
            "  }\n"
            "}\n");
  // No temporary file remains after a successful write.
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

// Other simulations' entries are kept untouched, while this simulation's entry is replaced whole:
// its "x" key and the "OLD" requirement are gone.
TEST_F(RequirementsFileTest, MergesIntoTheFileAndReplacesOnlyThisSimulationsEntry) {
  WriteText(path_, R"({"other": {"keep": [1, 2]}, "sim": {"requirements": {"OLD": {}}, "x": 1}})");
  Requirements requirements;
  requirements.Declare("NEW", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", false, Parse), "");
  EXPECT_EQ(json::parse(ReadText(path_)), json::parse(R"({
      "other": {"keep": [1, 2]},
      "sim": {"passed": false, "time": "t", "requirements": {
          "NEW": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true}}}})"));
}

TEST_F(RequirementsFileTest, MalformedOrNonObjectFileIsReplaced) {
  // Unterminated, array, empty, bare string and trailing text: none of these parses to an object,
  // so the new file holds only this simulation's entry.
  for (const char* content : {"{", "[1, 2]", "", "\"text\"", "{\"a\": 1} trailing"}) {
    WriteText(path_, content);
    Requirements requirements;
    requirements.Declare("R", false, 0);
    ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", true, Parse), "") << content;
    const json written = json::parse(ReadText(path_));
    EXPECT_EQ(written.size(), 1u) << content;
    EXPECT_TRUE(written.contains("sim")) << content;
  }
}

TEST_F(RequirementsFileTest, WriteFailuresReturnTheirTextAndKeepTheFile) {
  Requirements requirements;
  requirements.Declare("R", false, 0);

  const std::string missing_dir = dir_ + "/no/such/dir/requirements.json";
  // With no parent directory the write fails at the temporary file, and the message names that
  // file.
  EXPECT_EQ(requirements.WriteFile(missing_dir, "sim", "t", true, Parse),
            "cannot write " + missing_dir + ".tmp");

  // A directory in the file's place cannot be replaced by a file.
  const std::string directory = dir_ + "/occupied";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  WriteText(directory + "/inside", "x");
  // Renaming a file onto a non-empty directory fails, and the directory's contents stay as they
  // were.
  EXPECT_EQ(requirements.WriteFile(directory, "sim", "t", true, Parse),
            "cannot replace " + directory);
  EXPECT_FALSE(Exists(directory + ".tmp"));
  EXPECT_EQ(ReadText(directory + "/inside"), "x");
  // No temporary file is left behind by either failure.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"occupied", "occupied.lock"}));
}

TEST_F(RequirementsFileTest, PlantedLinksAreNeverFollowed) {
  const std::string victim = dir_ + "/victim";
  const std::string lock_target = dir_ + "/made-by-the-lock";
  WriteText(victim, "precious");
  // A link at the temporary name points to the victim; writing through it would overwrite
  // "precious".
  ASSERT_EQ(::symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);
  // A link at the lock name points to a file that does not exist; following it would create that
  // file.
  ASSERT_EQ(::symlink(lock_target.c_str(), (path_ + ".lock").c_str()), 0);

  Requirements requirements;
  requirements.Declare("R", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", true, Parse), "");

  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(Exists(lock_target));
  EXPECT_TRUE(S_ISREG(ModeOf(path_)));
  EXPECT_TRUE(json::parse(ReadText(path_)).contains("sim"));
  // The ".tmp" name is still listed beside the written file, while the victim is unchanged and
  // nothing appeared at the lock link's target.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"requirements.json", "requirements.json.lock",
                                                   "requirements.json.tmp", "victim"}));
}

TEST_F(RequirementsFileTest, LockFileIsPrivateAndTheFileKeepsItsPermissions) {
  Requirements requirements;
  requirements.Declare("R", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", true, Parse), "");
  // The lock file and a newly created target are both created with mode 0600.
  EXPECT_EQ(ModeOf(path_ + ".lock") & 0777, 0600u);
  EXPECT_EQ(ModeOf(path_) & 0777, 0600u);  // a new file is private too

  // After a rewrite, a file that already exists keeps the mode it had.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(requirements.WriteFile(path_, "other", "t", true, Parse), "");
  EXPECT_EQ(ModeOf(path_) & 0777, 0640u);
  // The second write adds the "other" simulation beside "sim".
  EXPECT_EQ(json::parse(ReadText(path_)).size(), 2u);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"requirements.json", "requirements.json.lock"}));
}

TEST_F(RequirementsFileTest, TextThatIsNotUtf8ThrowsAndWritesNothing) {
  WriteText(path_, "{\"other\": 1}");
  Requirements requirements;
  requirements.Declare("bad\xff", false, 0);
  // Serializing an ID that is not valid UTF-8 throws json::type_error before anything is written,
  // so the old file stays and no temporary file is left.
  EXPECT_THROW(requirements.WriteFile(path_, "sim", "t", true, Parse), json::type_error);
  EXPECT_EQ(ReadText(path_), "{\"other\": 1}");
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(RequirementsFileTest, LockHeldElsewhereIsWaitedForOnlyBoundedly) {
  WriteText(path_, "{\"other\": 1}");
  // flock locks belong to the open file description, so this separate descriptor blocks the writer
  // even within the same process.
  const int holder = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  Requirements requirements;
  requirements.Declare("R", false, 0);
  // The writer waits about 50 ms for the lock, then gives up with text and leaves the file alone.
  EXPECT_EQ(requirements.WriteFile(path_, "sim", "t", true, Parse, std::chrono::milliseconds(50)),
            "cannot lock " + path_ + ".lock");
  EXPECT_EQ(ReadText(path_), "{\"other\": 1}");

  ::close(holder);  // released: the next write goes through
  EXPECT_EQ(requirements.WriteFile(path_, "sim", "t", true, Parse, std::chrono::milliseconds(50)),
            "");
  EXPECT_EQ(json::parse(ReadText(path_)).size(), 2u);
}

TEST_F(RequirementsFileTest, ConcurrentWritersLoseNoEntry) {
  // Sixteen threads with their own Requirements each write their own simulation key twenty times
  // into one file.
  constexpr int kWriters = 16;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([this, w] {
      Requirements requirements;
      requirements.Declare("R" + std::to_string(w), false, 0);
      for (int round = 0; round < kRounds; ++round) {
        const std::string error = requirements.WriteFile(path_, "sim" + std::to_string(w),
                                                         std::to_string(round), true, Parse);
        // ADD_FAILURE records the error from a worker thread without stopping the other writers.
        if (!error.empty()) ADD_FAILURE() << error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const json written = json::parse(ReadText(path_));
  // Every writer's entry survives, and each holds its last round's time, so no read-modify-write
  // overwrote another writer's result.
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kWriters));
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(written["sim" + std::to_string(w)]["time"], std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace KestravaBase
