#include "tool/log_scanner.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace KestravaBase {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kKeys{"Kestrava.Simulation", "Execution"};
const std::vector<std::string> kMarkers{"Kestrava workspace:",
                                        "Kestrava: Kestrava_Simulate() failed"};

// The log fed whole, and one byte at a time.
std::vector<LogScanner> Scanned(const std::string& log) {
  std::vector<LogScanner> scanners(2, LogScanner(kKeys, kMarkers));
  scanners[0].Feed(log.data(), log.size());
  for (const char c : log) scanners[1].Feed(&c, 1);
  for (LogScanner& scanner : scanners) scanner.Finish();
  return scanners;
}

TEST(LogScanner, ValuesOfTheLastLinesThatBeginWithTheirKeys) {
  const struct {
    std::string log;
    std::string simulation;
    std::string execution;
  } cases[] = {
      {"Execution: 12\r\nExecution: 34\n", "", "34"},
      {"Execution:34\n", "", ""},
      {"  Execution: 34\n", "", ""},
      {"xExecution: 34\nExecution.Id: 35\n", "", ""},
      {"a\nExecution: 7", "", "7"},
      // A later line with nothing after the key wins too.
      {"Execution: 7\nExecution: \n", "", ""},
      {"Kestrava.Simulation: room \r\nExecution: a: b\n", "room ", "a: b"},
      {"", "", ""},
      {"\n\n\r\n", "", ""},
      // One carriage return goes, also at the end of a last line without a
      // line feed.
      {"Execution: 5\r", "", "5"},
      {"Execution: 5\r\r\n", "", "5\r"},
      {"Execution: 5\rExecution: 6\n", "", "5\rExecution: 6"},
      {"Kestrava.Simulation: one\nKestrava.Simulation: two\nExecution: e-1\n", "two", "e-1"},
      {"Execution: e-1\nKestrava.Simulation: Execution: e-2\n", "Execution: e-2", "e-1"},
  };
  for (const auto& c : cases) {
    for (const LogScanner& scanner : Scanned(c.log)) {
      EXPECT_EQ(scanner.Value("Kestrava.Simulation"), c.simulation) << c.log;
      EXPECT_EQ(scanner.Value("Execution"), c.execution) << c.log;
    }
  }
}

TEST(LogScanner, MarkersAnywhereAlsoAcrossPieces) {
  const struct {
    std::string log;
    bool workspace;
    bool simulate;
  } cases[] = {
      {"all fine\n", false, false},
      {"x Kestrava workspace: not logged in\n", true, false},
      {"Kestrava workspace:", true, false},
      {"Kestrava workspace\n:", false, false},
      {"pre Kestrava: Kestrava_Simulate() failed (5)\n", false, true},
      {std::string(100000, 'a') + "Kestrava workspace:" + std::string(100000, 'b'), true, false},
  };
  for (const auto& c : cases) {
    for (const LogScanner& scanner : Scanned(c.log)) {
      EXPECT_EQ(scanner.Seen(kMarkers[0]), c.workspace) << c.log.substr(0, 60);
      EXPECT_EQ(scanner.Seen(kMarkers[1]), c.simulate) << c.log.substr(0, 60);
    }
  }
}

TEST(LogScanner, ALineTooLongToHoldGivesNoValue) {
  const std::string long_text(LogScanner::kLongestLine, 'x');
  const struct {
    std::string log;
    std::string execution;
  } cases[] = {
      // The later line wins even when it cannot be held.
      {"Execution: e-1\nExecution: " + long_text + "\n", ""},
      {"Execution: e-1\nExecution: " + long_text, ""},
      {"Execution: " + long_text + "\nExecution: e-2\n", "e-2"},
      {long_text + long_text + "\nExecution: e-3\n", "e-3"},
      // Exactly as long as a held line.
      {"Execution: " + long_text.substr(12) + "\r\n", long_text.substr(12)},
  };
  for (const auto& c : cases) {
    for (const LogScanner& scanner : Scanned(c.log)) {
      EXPECT_EQ(scanner.Value("Execution"), c.execution) << c.log.size();
    }
  }
}

TEST(ScanLogFile, EchoesEveryByteAndReadsAMissingFileAsEmpty) {
  KestravaTest::ScratchDir scratch;
  const fs::path file = scratch.Path() / "run.log";
  std::string log(200000, 'z');
  log += "\nKestrava.Simulation: room\nExecution: e-9\nno end";
  std::ofstream(file, std::ios::binary) << log;
  LogScanner scanner(kKeys, kMarkers);
  std::ostringstream echo;
  ScanLogFile(file, scanner, &echo);
  EXPECT_EQ(echo.str(), log);
  EXPECT_EQ(scanner.Value("Kestrava.Simulation"), "room");
  EXPECT_EQ(scanner.Value("Execution"), "e-9");

  LogScanner missing(kKeys, kMarkers);
  ScanLogFile(scratch.Path() / "missing.log", missing, nullptr);
  EXPECT_EQ(missing.Value("Execution"), "");

  // A link planted at the log's name is not read through.
  fs::create_symlink(file, scratch.Path() / "link.log");
  LogScanner linked(kKeys, kMarkers);
  std::ostringstream linked_echo;
  ScanLogFile(scratch.Path() / "link.log", linked, &linked_echo);
  EXPECT_EQ(linked_echo.str(), "");
  EXPECT_EQ(linked.Value("Execution"), "");
}

}  // namespace
}  // namespace KestravaBase
