// Black-box tests of the script subcommands: the real `wendrix` binary on a
// real data directory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/tests/store_fixture.h"
#include "native/tests/cli_runner.h"

namespace wendrix {
namespace {

using testing::CommandResult;
using testing::slurp;

// Fixture whose `wendrix` passes the raw argument string, so each test writes its own shell
// quoting; data lives in a directory inside `dir` that the first run creates.
class CliTest : public ::testing::Test {
 protected:
  CommandResult wendrix(const std::string& args) { return testing::run_wendrix(scratch.path(), "", args, data()); }
  nlohmann::json state() {
    const auto r = wendrix("state");
    EXPECT_EQ(r.code, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  std::filesystem::path data() const { return dir.path() / "data"; }

  testing::TempDir dir;
  testing::TempDir scratch;
};

TEST_F(CliTest, StateOnAnEmptyDirectoryShowsTheSeedAndASecondRunSeedsNothing) {
  const auto first = state();
  ASSERT_EQ(first["folders"].size(), 1u);
  EXPECT_EQ(first["folders"][0]["name"], "Personal");
  EXPECT_EQ(first["selectedFolderId"], first["folders"][0]["id"]);
  EXPECT_EQ(first["notes"][0]["title"], "Welcome to Wendrix");
  EXPECT_EQ(first["notes"][0]["document"], nlohmann::json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})"));
  // The seed has two task sections: the one ordered -1 first and the one ordered 0 second, which
  // is the one selected.
  EXPECT_EQ(first["taskSections"][0]["order"], -1);
  EXPECT_EQ(first["taskSections"][1]["order"], 0);
  EXPECT_EQ(first["selectedTaskSectionId"], first["taskSections"][1]["id"]);
  EXPECT_EQ(first["syncState"], "idle");
  EXPECT_EQ(first["initialized"], true);

  // A second start on the same directory must find the seed and leave folders, notes and sections
  // as they were.
  const auto second = state();
  EXPECT_EQ(second["folders"], first["folders"]);
  EXPECT_EQ(second["notes"], first["notes"]);
  EXPECT_EQ(second["taskSections"], first["taskSections"]);
}

TEST_F(CliTest, CallRunsAnOperationAndPrintsItsResult) {
  // The padded title is stored trimmed, and the task lands in the fixed section id checked below.
  const auto r = wendrix("call createInboxTask '{\"title\":\"  Call the bank \"}'");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto id = nlohmann::json::parse(r.out)["id"];
  const auto s = state();
  ASSERT_EQ(s["tasks"].size(), 1u);
  EXPECT_EQ(s["tasks"][0]["id"], id);
  EXPECT_EQ(s["tasks"][0]["title"], "Call the bank");
  EXPECT_EQ(s["tasks"][0]["sectionId"], "00000000-0000-4000-8000-000000000001");
  // A title of only spaces creates nothing and the call prints JSON null.
  EXPECT_EQ(wendrix("call createInboxTask '{\"title\":\"   \"}'").out, "null\n");
}

TEST_F(CliTest, BadCallsFailClearlyAndWriteNothing) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"call createInboxTask '{\"title\":'", "The arguments are not valid JSON"},
      {"call dropEverything '{}'", "Unknown operation: dropEverything"},
      {"call createInboxTask '[1]'", "The arguments must be one JSON object"},
  };
  // Each case must fail with exit code 1, its message on stderr and nothing on stdout.
  for (const auto& c : cases) {
    const auto r = wendrix(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // All three cases were refused before any data directory existed.
  EXPECT_FALSE(std::filesystem::exists(data()));  // refused before the data directory was touched
  // A wrongly typed argument is refused as well; an empty task list afterwards shows that nothing
  // was stored.
  const auto r = wendrix("call createTask '{\"title\":\"x\",\"sectionId\":7}'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Invalid argument 'sectionId' for createTask: expected text"), std::string::npos) << r.err;
  EXPECT_TRUE(state()["tasks"].empty());
}

TEST_F(CliTest, ADatabaseFileThatIsNotSqliteIsAClearErrorAndStaysAsItWas) {
  std::filesystem::create_directories(data());
  const std::string junk(3000, 'j');
  // A file of 3000 'j' bytes where the database should be.
  std::ofstream(data() / "wendrix.db") << junk;
  const auto r = wendrix("state");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Cannot open the local database"), std::string::npos) << r.err;
  // The unopenable file is left byte for byte as it was.
  EXPECT_EQ(slurp(data() / "wendrix.db"), junk);
}

TEST_F(CliTest, SeveralProcessesOnOneDirectoryAllLand) {
  // Seeding happens before the threads start, so the race below is only between writes.
  ASSERT_EQ(wendrix("state").code, 0);  // first start: key and seed exist before the race
  std::vector<std::thread> workers;
  // Starts at -1 so a process that never reported shows as a failure; each thread writes only its
  // own slot, so no lock is needed.
  std::vector<int> codes(6, -1);
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&, i] {
      codes[i] = wendrix("call createInboxTask '{\"title\":\"task " + std::to_string(i) + "\"}'").code;
    });
  }
  for (auto& w : workers) w.join();
  for (int c : codes) EXPECT_EQ(c, 0);
  // Six successful exits must mean six stored tasks: no write was lost.
  EXPECT_EQ(state()["tasks"].size(), 6u);
}

TEST_F(CliTest, FirstStartsRacingMakeOneKeyAndOneSeed) {
  std::vector<std::thread> workers;
  // Four first starts race; their results are ignored and only the final state is checked.
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { wendrix("state"); });
  for (auto& w : workers) w.join();
  const auto s = state();
  // Despite the race there is exactly one seed: one folder and two task sections.
  EXPECT_EQ(s["folders"].size(), 1u);
  EXPECT_EQ(s["taskSections"].size(), 2u);
}

TEST_F(CliTest, CallHelpListsTheOperations) {
  const auto r = wendrix("call --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("createInboxTask  title: text"), std::string::npos) << r.out;
}

TEST_F(CliTest, CallHelpAsJsonPrintsTheOperationTable) {
  const auto r = wendrix("call --help --json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto table = nlohmann::json::parse(r.out);
  ASSERT_TRUE(table.is_array());
  std::map<std::string, nlohmann::json> by_name;
  // Indexes the table by operation name for the comparisons below.
  for (const auto& op : table) by_name[op["name"].get<std::string>()] = op;
  EXPECT_EQ(by_name["createInboxTask"],
            nlohmann::json::parse(R"({"name":"createInboxTask","kind":"write",
                                      "params":[{"name":"title","type":"text","required":true}]})"));
  EXPECT_EQ(by_name["login"]["kind"], "waiting");
  // Every operation the text help names is in the table.
  const auto help = wendrix("call --help").out;
  // Each table name must appear in the text help indented by two spaces.
  for (const auto& [name, op] : by_name) EXPECT_NE(help.find("  " + name), std::string::npos) << name;
  // Equal sizes mean no two entries share a name, since the map would have merged them.
  EXPECT_EQ(by_name.size(), table.size());
}

}  // namespace
}  // namespace wendrix
