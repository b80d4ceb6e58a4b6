#include "verification/requirements.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KestravaBase {
namespace {

using nlohmann::json;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class RequirementsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrava-requirements-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/requirements.json";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_;
  std::string path_;
};

TEST(RequirementsTest, WholeRunAndStepDeclarationsAcrossRuns) {
  Requirements requirements;
  requirements.Declare("R1", false, 0);  // before the first run: every run
  requirements.BeginRun();
  requirements.Declare("R2", true, 0.5);
  requirements.Declare("R2", true, 1.5);
  requirements.Declare("R3", false, 2);  // during a run: this run only
  EXPECT_EQ(requirements.ToJson(), json::parse(R"({
      "R1": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true},
      "R2": {"from_s": 0.5, "steps": 2, "to_s": 1.5, "whole_run": false},
      "R3": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true}})"));
  EXPECT_TRUE(requirements.ToJson()["R2"]["steps"].is_number_integer());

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
  EXPECT_TRUE(requirements.Current().empty());
  EXPECT_EQ(requirements.ToJson(), json::object());
}

TEST_F(RequirementsFileTest, WritesSortedPrettyJsonWithAFinalNewline) {
  Requirements requirements;
  requirements.Declare("Zürich-1", false, 0);
  requirements.Declare("A", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "05-03-2026 14:07:09", true), "");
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
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(RequirementsFileTest, MergesIntoTheFileAndReplacesOnlyThisSimulationsEntry) {
  WriteText(path_, R"({"other": {"keep": [1, 2]}, "sim": {"requirements": {"OLD": {}}, "x": 1}})");
  Requirements requirements;
  requirements.Declare("NEW", false, 0);
  ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", false), "");
  EXPECT_EQ(json::parse(ReadText(path_)), json::parse(R"({
      "other": {"keep": [1, 2]},
      "sim": {"passed": false, "time": "t", "requirements": {
          "NEW": {"from_s": null, "steps": 0, "to_s": null, "whole_run": true}}}})"));
}

TEST_F(RequirementsFileTest, MalformedOrNonObjectFileIsReplaced) {
  for (const char* content : {"{", "[1, 2]", "", "\"text\"", "{\"a\": 1} trailing"}) {
    WriteText(path_, content);
    Requirements requirements;
    requirements.Declare("R", false, 0);
    ASSERT_EQ(requirements.WriteFile(path_, "sim", "t", true), "") << content;
    const json written = json::parse(ReadText(path_));
    EXPECT_EQ(written.size(), 1u) << content;
    EXPECT_TRUE(written.contains("sim")) << content;
  }
}

TEST_F(RequirementsFileTest, WriteFailuresReturnTheirTextAndKeepTheFile) {
  Requirements requirements;
  requirements.Declare("R", false, 0);

  const std::string missing_dir = dir_ + "/no/such/dir/requirements.json";
  EXPECT_EQ(requirements.WriteFile(missing_dir, "sim", "t", true),
            "cannot write " + missing_dir + ".tmp");

  // A directory in the file's place cannot be replaced by a file.
  const std::string directory = dir_ + "/occupied";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  WriteText(directory + "/inside", "x");
  EXPECT_EQ(requirements.WriteFile(directory, "sim", "t", true), "cannot replace " + directory);
  EXPECT_FALSE(Exists(directory + ".tmp"));
  EXPECT_EQ(ReadText(directory + "/inside"), "x");
}

TEST_F(RequirementsFileTest, TextThatIsNotUtf8ThrowsAndWritesNothing) {
  WriteText(path_, "{\"other\": 1}");
  Requirements requirements;
  requirements.Declare("bad\xff", false, 0);
  EXPECT_THROW(requirements.WriteFile(path_, "sim", "t", true), json::type_error);
  EXPECT_EQ(ReadText(path_), "{\"other\": 1}");
  EXPECT_FALSE(Exists(path_ + ".tmp"));
}

TEST_F(RequirementsFileTest, LockHeldElsewhereIsWaitedForOnlyBoundedly) {
  WriteText(path_, "{\"other\": 1}");
  const int holder = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  Requirements requirements;
  requirements.Declare("R", false, 0);
  EXPECT_EQ(requirements.WriteFile(path_, "sim", "t", true, std::chrono::milliseconds(50)),
            "cannot lock " + path_ + ".lock");
  EXPECT_EQ(ReadText(path_), "{\"other\": 1}");

  ::close(holder);  // released: the next write goes through
  EXPECT_EQ(requirements.WriteFile(path_, "sim", "t", true, std::chrono::milliseconds(50)), "");
  EXPECT_EQ(json::parse(ReadText(path_)).size(), 2u);
}

TEST_F(RequirementsFileTest, ConcurrentWritersLoseNoEntry) {
  constexpr int kWriters = 16;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([this, w] {
      Requirements requirements;
      requirements.Declare("R" + std::to_string(w), false, 0);
      for (int round = 0; round < kRounds; ++round) {
        const std::string error =
            requirements.WriteFile(path_, "sim" + std::to_string(w), std::to_string(round), true);
        if (!error.empty()) ADD_FAILURE() << error;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const json written = json::parse(ReadText(path_));
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kWriters));
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(written["sim" + std::to_string(w)]["time"], std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace KestravaBase
